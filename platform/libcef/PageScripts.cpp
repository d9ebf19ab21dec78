#include "platform/libcef/PageScripts.h"

#include <cstdlib>

namespace standin {

// Reports document.title to the stand-in whenever it changes.
const char* const TitleBinding = "__velcefTitle";
const char* const TitleScript =
    "(function(){var last=null;function send(){var t=document.title;if(t===last)return;"
    "last=t;try{__velcefTitle(t)}catch(e){}}"
    "new MutationObserver(send).observe(document,{subtree:true,childList:true,characterData:true});"
    "document.addEventListener('DOMContentLoaded',send);})();";

// Reports the link under the mouse (its URL, "" when none) to the stand-in.
const char* const StatusBinding = "__velcefStatus";
const char* const StatusScript =
    "(function(){var last='';function send(u){if(u===last)return;last=u;"
    "try{__velcefStatus(u)}catch(e){}}"
    "function link(n){for(;n;n=n.parentNode)if(n.tagName==='A'&&n.href)return n.href;return ''}"
    "document.addEventListener('mouseover',function(e){send(link(e.target))},true);"
    "document.addEventListener('mouseout',function(e){if(!e.relatedTarget)send('')},true);})();";

// A Ctrl, Shift or middle click on a link is reported to the stand-in
// instead of being followed: the program chooses where it opens.
const char* const OpenBinding = "__velcefOpen";
const char* const OpenScript =
    "(function(){function link(n){for(;n;n=n.parentNode)if(n.tagName==='A'&&n.href)return n;return null}"
    "function on(e){if(!(e.ctrlKey||e.shiftKey||e.button===1))return;var a=link(e.target);if(!a)return;"
    "e.preventDefault();e.stopPropagation();try{__velcefOpen(JSON.stringify({url:a.href,"
    "ctrl:e.ctrlKey,shift:e.shiftKey,middle:e.button===1}))}catch(x){}}"
    "document.addEventListener('click',on,true);"
    "document.addEventListener('auxclick',function(e){if(e.button===1)on(e)},true);})();";

// Schemes the browser loads itself; a page's navigation to any other goes
// to the program's protocol handler.
bool BrowserScheme(const std::string& url) {
  const std::string scheme = url.substr(0, url.find(':'));
  for (const char* s : {"http", "https", "about", "data", "blob", "javascript", "file", "chrome",
                        "chrome-error", "devtools", "ws", "wss", "ftp", "filesystem"})
    if (scheme == s) return true;
  return false;
}

// The page selects the match (window.find) and answers the number of
// matches, the ordinal of the selected one and its rectangle.
const char* const FindScript =
    "(function(t,c,b){var ok=window.find(t,c,b,true);var s=document.body?document.body.innerText:'';"
    "var h=c?s:s.toLowerCase(),n=c?t:t.toLowerCase(),count=0,at=-1;"
    "if(n)for(;(at=h.indexOf(n,at+1))>=0;)count++;"
    "var r={x:0,y:0,width:0,height:0},sel=window.getSelection();"
    "if(ok&&sel.rangeCount){var b2=sel.getRangeAt(0).getBoundingClientRect();"
    "r={x:Math.round(b2.left),y:Math.round(b2.top),width:Math.round(b2.width),height:Math.round(b2.height)}}"
    "return {found:ok,count:count,rect:r}})";

// "width=300" and friends of window.open's feature list.
void ReadPopupFeatures(const json& list, cef_popup_features_t& f) {
  if (!list.is_array()) return;
  for (const json& item : list) {
    const std::string text = item.is_string() ? item.get<std::string>() : "";
    const size_t eq = text.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = text.substr(0, eq);
    const int value = std::atoi(text.c_str() + eq + 1);
    if (key == "left" || key == "screenx") f.x = value, f.xSet = 1;
    if (key == "top" || key == "screeny") f.y = value, f.ySet = 1;
    if (key == "width") f.width = value, f.widthSet = 1;
    if (key == "height") f.height = value, f.heightSet = 1;
  }
}

TConsoleCall ReadConsoleCall(const json& params) {
  TConsoleCall call;
  const std::string type = params.value("type", "log");
  call.Level = type == "error" || type == "assert" ? LOGSEVERITY_ERROR
               : type == "warning"                 ? LOGSEVERITY_WARNING
               : type == "debug"                   ? LOGSEVERITY_VERBOSE
                                                   : LOGSEVERITY_INFO;
  for (const json& arg : params.value("args", json::array())) {
    if (!call.Text.empty()) call.Text += ' ';
    if (arg.contains("value"))
      call.Text += arg["value"].is_string() ? arg["value"].get<std::string>() : arg["value"].dump();
    else
      call.Text += arg.value("description", arg.value("type", ""));
  }
  if (params.contains("stackTrace") && !params["stackTrace"].value("callFrames", json::array()).empty()) {
    const json& frame = params["stackTrace"]["callFrames"][0];
    call.Source = frame.value("url", "");
    call.Line = frame.value("lineNumber", 0) + 1;
  }
  return call;
}

}  // namespace standin
