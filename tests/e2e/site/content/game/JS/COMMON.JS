// Shared script of the local game site's pages (test data of the client's
// end-to-end test). The client's content cache patches the marked lines of
// the two chat functions into page bridge posts.
var chatFrame = {
	chatPrvTag: function (nick) { document.title = 'prv:' + nick; },
	chatToTag: function (nick) { document.title = 'to:' + nick; }
};

function userPrvTag() {
	var i;
		for (i = 0; i < arguments.length; i++) chatFrame.chatPrvTag(arguments[i]);
}

function userToTag() {
	var i;
		for (i = 0; i < arguments.length; i++) chatFrame.chatToTag(arguments[i]);
}

// Posts one bridge text the way the client's own snippet does.
function clientAlert(text) {
	var xmlhttp = new XMLHttpRequest();
	xmlhttp.open("POST", "/client_alert_bridge.htm", false);
	xmlhttp.send('ClientAlert:' + text);
}
