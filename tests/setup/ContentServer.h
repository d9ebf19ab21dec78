// The game-content server of the setup's tests: three archives made by GNU
// tar, their reference extraction, the content lists (the good one and the
// refusals' fixtures) and Debian's nginx serving them with ranges on a free
// port of 127.0.0.1, in a folder of the build tree. Used by the content
// phase's tests and by the end-to-end road of the setup. Test-thread only.
#pragma once

#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>

#include "tests/support/TestCurl.h"
#include "tests/support/TestSupport.h"
#include "tests/support/UnixShell.h"

namespace setuptest {

// Three archives made by GNU tar (two of several 1 MiB ranges, one smaller
// than a range), their reference extraction by GNU tar in ref/, the lists,
// and the fixtures of the refusals; then Debian's nginx on a free port with
// range and HEAD support and an access log of the Range and User-Agent
// headers. Exit code 3: no nginx.
inline const char* const ContentServerScript = R"(
set -e
nginx=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$nginx" ] || { echo "no nginx"; exit 3; }
mkdir -p www/content temp src/maps/north src/maps/south src/sounds src/ui/skin ref
head -c 1500000 /dev/urandom > src/maps/north/n.bin
head -c 700000 /dev/urandom > src/maps/south/s.bin
printf 'map index\n' > src/maps/index.txt
head -c 1048576 /dev/urandom > src/sounds/theme.ogg
printf 'x' > src/sounds/click.wav
printf '<skin/>' > src/ui/skin/main.xml
printf 'Привет' > "src/ui/надпись.txt"
(cd src && tar czf ../www/content/maps.tar.gz maps && tar czf ../www/content/sounds.tar.gz sounds \
  && tar czf ../www/content/ui.tar.gz ui)
for a in maps sounds ui; do tar xzf www/content/$a.tar.gz -C ref; done
# A damaged archive of the same size, an archive with an entry outside its
# folder, and a copy under a name that leaves the folder.
python3 - <<'PY'
import io, tarfile
data = bytearray(open("www/content/maps.tar.gz", "rb").read())
for i in range(len(data) // 2, len(data) // 2 + 64):
    data[i] ^= 0x5A
open("www/content/damaged.tar.gz", "wb").write(bytes(data))
with tarfile.open("www/content/dotdot.tar.gz", "w:gz") as t:
    body = b"outside"
    info = tarfile.TarInfo("../escape.txt")
    info.size = len(body)
    t.addfile(info, io.BytesIO(body))
PY
cp www/content/ui.tar.gz www/evil.tar.gz
size() { stat -c %s "www/content/$1"; }
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
base="http://127.0.0.1:$port/content"
printf '{"main_url": "%s", "files": [{"name": "maps.tar.gz", "size": %s}, {"name": "sounds.tar.gz", "size": %s}, {"name": "ui.tar.gz", "size": %s}]}' \
  "$base" $(size maps.tar.gz) $(size sounds.tar.gz) $(size ui.tar.gz) > www/game_content.json
# The same list served slowly (nginx's rate limit under /slow/), for tests
# that must catch the setup in the middle of a download.
printf '{"main_url": "%s", "files": [{"name": "maps.tar.gz", "size": %s}, {"name": "sounds.tar.gz", "size": %s}, {"name": "ui.tar.gz", "size": %s}]}' \
  "http://127.0.0.1:$port/slow/content" $(size maps.tar.gz) $(size sounds.tar.gz) $(size ui.tar.gz) > www/slow_content.json
printf '{"main_url": "%s/", "files": [{"name": "../evil.tar.gz", "size": %s}]}' "$base" $(size ui.tar.gz) > www/evil.json
printf '{"main_url": "%s/", "files": [{"name": "damaged.tar.gz", "size": %s}]}' "$base" $(size damaged.tar.gz) > www/damaged.json
printf '{"main_url": "%s/", "files": [{"name": "dotdot.tar.gz", "size": %s}]}' "$base" $(size dotdot.tar.gz) > www/dotdot.json
printf '<html>Service unavailable</html>' > www/error.html
chmod -R a+rX .
cat > nginx.conf <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $PWD/nginx.pid;
error_log $PWD/error.log;
events { worker_connections 64; }
http {
  log_format ranges '\$request_method \$uri "\$http_range" "\$http_user_agent" \$status';
  access_log $PWD/access.log ranges;
  client_body_temp_path $PWD/temp/body;
  proxy_temp_path $PWD/temp/proxy;
  fastcgi_temp_path $PWD/temp/fastcgi;
  uwsgi_temp_path $PWD/temp/uwsgi;
  scgi_temp_path $PWD/temp/scgi;
  server {
    listen 127.0.0.1:$port;
    root $PWD/www;
    location /slow/ {
      alias $PWD/www/;
      limit_rate 256k;
    }
  }
}
CONF
"$nginx" -c "$PWD/nginx.conf" -p "$PWD" >/dev/null 2>&1 &
echo $! > server.pid
python3 - "$port" <<'PY' || exit 4
import socket, sys, time
for _ in range(100):
    try:
        socket.create_connection(("127.0.0.1", int(sys.argv[1])), 0.2).close()
        sys.exit(0)
    except OSError:
        time.sleep(0.1)
sys.exit(1)
PY
echo "$port" > port
)";

// One running content server; Stop (or the destructor) ends nginx.
class TContentServer {
 public:
  // Makes the files and starts nginx; Started() tells whether it runs and
  // NoNginx() whether Debian's nginx is missing (a test then skips).
  TContentServer() : FWork(std::make_unique<testsupport::TTempFolder>(true)) {
    FDir = testsupport::UnixPath(FWork->Path());
    testsupport::TUnixRunResult started = testsupport::RunUnixScript(
        "cd " + testsupport::ShellQuote(FDir) + "\n" + ContentServerScript, 120000);
    FStartCode = started.ExitCode;
    FStartOutput = started.Output;
    if (FStartCode == 0) FPort = std::stoi(testsupport::ReadFileBytes(FWork->File(L"port")));
  }
  ~TContentServer() { Stop(); }
  TContentServer(const TContentServer&) = delete;
  TContentServer& operator=(const TContentServer&) = delete;

  void Stop() {
    if (FStartCode == 0 && !FStopped)
      testsupport::RunUnixScript(
          "kill $(cat " + testsupport::ShellQuote(FDir + "/server.pid") +
              ") 2>/dev/null; sleep 0.2",
          10000);
    FStopped = true;
  }

  bool Started() const { return FStartCode == 0; }
  bool NoNginx() const { return FStartCode == 3; }
  const std::string& StartOutput() const { return FStartOutput; }
  int Port() const { return FPort; }
  // The server's folder, for Windows and for the Linux tools ("ref" holds
  // GNU tar's extraction of the three archives, "www" what is served).
  const testsupport::TTempFolder& Work() const { return *FWork; }
  const std::string& Dir() const { return FDir; }
  std::wstring Url(const std::wstring& path) const { return testsupport::LoopbackUrl(FPort, path); }

  // The access-log lines ("method uri "range" "user agent" status") written
  // since the last call.
  std::string NewLogLines() {
    std::string all = testsupport::ReadFileBytes(FWork->File(L"access.log"));
    std::string fresh = all.substr(std::min(FLogSeen, all.size()));
    FLogSeen = all.size();
    return fresh;
  }

 private:
  std::unique_ptr<testsupport::TTempFolder> FWork;
  std::string FDir;
  int FStartCode = -1;
  std::string FStartOutput;
  int FPort = 0;
  size_t FLogSeen = 0;
  bool FStopped = false;
};

}  // namespace setuptest
