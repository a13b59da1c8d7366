// A headless Chromium loads a page from the HTTP server: the page, its
// script, and a form the script posts. The browser and the server run in a
// private network namespace (loopback only), so that the browser's own
// background traffic cannot leave the machine; the test needs root for it
// and skips without root or without chromium.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "fw_http.h"
#include "fw_net.h"
#include "support/private_network.h"

extern char** environ;

namespace {

const char kChromium[] = "/usr/bin/chromium";

class PageServer : public vqnHTTPServer {
 public:
  using vqnHTTPServer::vqnHTTPServer;
  ~PageServer() override { stop(); }
  void handleHTTPRequest(const char* uri, request& r) override {
    std::string path = uri, text;
    if (path == "/" || path == "/index.html") {
      text = "<html><body><p id=\"p\">static</p><script src=\"/app.js\"></script></body></html>";
    } else if (path == "/app.js") {
      // A synchronous post, so that its answer is in the page when the
      // browser dumps it after loading.
      text =
          "var x = new XMLHttpRequest(); x.open('POST', '/data', false);"
          "x.setRequestHeader('Content-Type', 'application/x-www-form-urlencoded');"
          "x.send('n=41&who=' + encodeURIComponent('a b'));"
          "document.getElementById('p').textContent = 'script ran: ' + x.responseText;";
    } else if (path == "/data") {
      text = std::to_string(r.intParam("n") + 1) + " for " + (r.param("who") ? r.param("who") : "nobody");
    }
    r.replyHeader(200, r.mimeType(), static_cast<unsigned>(text.size()), false);
    r.reply(reinterpret_cast<const unsigned char*>(text.data()), static_cast<unsigned>(text.size()));
  }
};

// Runs the browser on the URL and gives its standard output (the page's
// DOM); the browser is killed when it takes longer than the time.
std::string dumpDOM(const std::string& url, const std::string& home, int seconds) {
  std::vector<std::string> args = {kChromium,
                                   "--headless",
                                   "--disable-gpu",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--disable-extensions",
                                   "--user-data-dir=" + home + "/profile",
                                   "--dump-dom",
                                   url};
  if (geteuid() == 0) args.insert(args.begin() + 1, "--no-sandbox");  // the sandbox refuses root
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  // A private home, no display and no session bus: as on CI.
  std::vector<std::string> env = {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config",
                                  "XDG_CACHE_HOME=" + home + "/cache", "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);  // the browser and its helpers in one group
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  int failed = posix_spawn(&pid, kChromium, &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(out[1]);
  std::string dom;
  if (!failed) {
    dom = fwnet::receive(out[0], 1 << 20, seconds * 1000);
    kill(-pid, SIGKILL);  // the helpers too, when the browser is slow to end
    int status;
    waitpid(pid, &status, 0);
  }
  close(out[0]);
  return dom;
}

class Browser : public FwHTTPServerTest {
 protected:
  void SetUp() override {
    if (access(kChromium, X_OK) != 0)
      GTEST_SKIP() << "chromium is not installed (tools/install-packages.sh installs it)";
    FwHTTPServerTest::SetUp();
    char pattern[] = "/tmp/fw-browser.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    home = pattern;
  }
  void TearDown() override {
    FwHTTPServerTest::TearDown();
    if (!home.empty())
      nftw(home.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
           FTW_DEPTH | FTW_PHYS);
  }
  std::string home;
};

TEST_F(Browser, LoadsAPageItsScriptAndAPostedForm) {
  korvtest::PrivateNetwork net(std::vector<std::string>{});
  if (!net.ready()) {
    if (net.unavailable()) GTEST_SKIP() << net.reason() << " (the browser must reach no network)";
    FAIL() << net.reason();
  }
  // Created after entering the namespace: the server's threads and sockets
  // live there, as does the browser started from this thread.
  startServer(new PageServer(lib, INADDR_LOOPBACK, 0, 8));
  const std::string dom =
      dumpDOM("http://127.0.0.1:" + std::to_string(server->port()) + "/index.html", home, 60);
  EXPECT_NE(std::string::npos, dom.find("<p id=\"p\">script ran: 42 for a b</p>")) << dom;
  server.reset();
}

}  // namespace
