// The worker as a user of the built service meets it: where the service looks
// for it, how a missing or broken worker ends the start, and that no worker
// outlives the service however the service ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>

#include "ostrel_process.h"
#include "test_client.h"

namespace qx::e2e {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLocationLine = "ostrel: INFO Configuring brannic location: DEFAULT";
constexpr std::string_view kStartingServer = "Starting server on socket: qx_kz";

// A worker that never ends by itself, not even when its input closes: if it is
// gone after the service, the service ended it. It leaves a mark when it runs,
// made by the shell itself: a child of its own (touch) would count as one more
// of the sandbox's processes for as long as it ran.
constexpr std::string_view kSleeper = ": > \"$0.ran\"\nexec sleep 120";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// False once the process is gone or only a zombie is left of it.
bool alive(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto paren = stat.rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat.size()) return false;
  return stat[paren + 2] != 'Z' && stat[paren + 2] != 'X';
}

template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Whether the service's abstract socket name is bound by anyone.
bool socket_listed() {
  std::string name = service_socket_name();
  if (name.empty()) return false;
  name[0] = '@';
  std::istringstream table(read_file("/proc/net/unix"));
  for (std::string line; std::getline(table, line);) {
    if (line.ends_with(" " + name)) return true;
  }
  return false;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& line : lines) all += line + "\n";
  return all;
}

// A fresh folder for one test's copies of the programs. Every process started
// from it carries the folder in its environment, so the test finds all of
// them whoever their parent is, and kills whatever is left at the end.
class Sandbox {
 public:
  Sandbox() {
    std::string pattern = (fs::temp_directory_path() / "qx-e2e-worker-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    marker_ = "QX_E2E_SANDBOX=" + root_.string();
  }
  ~Sandbox() {
    for (pid_t pid : processes()) ::kill(pid, SIGKILL);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  [[nodiscard]] fs::path folder(const std::string& name) const {
    fs::create_directories(root_ / name);
    return root_ / name;
  }
  // The service copied into `name`; yields the copy's path.
  fs::path add_service(const std::string& name = "bin") const {
    const auto target = folder(name) / "ostrel";
    fs::copy_file(ostrel_program(), target);
    return target;
  }
  // The built worker with its library and an empty resource folder.
  void add_real_worker(const std::string& name = "bin") const {
    const auto target = folder(name);
    const fs::path built = ostrel_program().parent_path();
    fs::copy_file(built / "brannic", target / "brannic");
    fs::copy_file(built / "libkpAPI.so", target / "libkpAPI.so");
    fs::create_directory(target / "GLSL");
  }
  // A file named `brannic` in `name` with `content` and execute permission.
  fs::path add_worker_file(const std::string& name, std::string_view content) const {
    const auto target = folder(name) / "brannic";
    std::ofstream(target, std::ios::binary) << content;
    fs::permissions(target, fs::perms::owner_all);
    return target;
  }
  fs::path add_script_worker(const std::string& name, std::string_view body) const {
    return add_worker_file(name, "#!/bin/sh\n" + std::string(body) + "\n");
  }

  [[nodiscard]] OstrelProcess::Options options(const fs::path& program) const {
    OstrelProcess::Options options;
    options.program = program;
    options.environment["QX_E2E_SANDBOX"] = root_.string();
    return options;
  }

  // The live processes started from this sandbox.
  [[nodiscard]] std::vector<pid_t> processes() const {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || !std::all_of(name.begin(), name.end(),
                                       [](unsigned char ch) { return std::isdigit(ch) != 0; }))
        continue;
      const pid_t pid = std::stoi(name);
      std::string environment = read_file(entry.path() / "environ");
      std::istringstream variables(environment);
      for (std::string variable; std::getline(variables, variable, '\0');) {
        if (variable == marker_ && alive(pid)) found.push_back(pid);
      }
    }
    return found;
  }
  // The sandbox's processes other than the service `service`.
  [[nodiscard]] std::vector<pid_t> workers_of(pid_t service) const {
    auto all = processes();
    std::erase(all, service);
    return all;
  }
  // The one worker of a running service, once it has appeared.
  [[nodiscard]] std::optional<pid_t> wait_for_worker(pid_t service) const {
    std::vector<pid_t> workers;
    if (!eventually([&] { return (workers = workers_of(service)).size() == 1; })) return {};
    return workers.front();
  }

 private:
  fs::path root_;
  std::string marker_;
};

// Runs a service whose start must fail with exit code 1; yields its log.
std::vector<std::string> failed_start(OstrelProcess::Options options) {
  auto service = OstrelProcess::start(std::move(options));
  if (!service) return {};
  EXPECT_EQ(service->wait_exit(), 1);
  service->wait_output_closed();
  return service->lines();
}

TEST(ServiceWorker, NotFoundEndsTheStartWithoutASocketAndNeverUsesTheCurrentFolder) {
  Sandbox sandbox;
  auto options = sandbox.options(sandbox.add_service());
  const auto in_cwd = sandbox.add_script_worker("cwd", kSleeper);
  // Empty and relative entries would both name the current folder.
  options.environment["PATH"] =
      sandbox.folder("empty").string() + "::.:./:/usr/local/bin:/usr/bin:/bin";
  options.launcher = {"/usr/bin/env", "-C", in_cwd.parent_path().string()};

  const auto lines = failed_start(options);
  EXPECT_EQ(lines, (std::vector<std::string>{std::string(kLocationLine), "Error: BrannicNotFound"}))
      << joined(lines);
  EXPECT_FALSE(fs::exists(in_cwd.string() + ".ran"));
  EXPECT_FALSE(TestClient::connect().has_value());
  EXPECT_FALSE(socket_listed());
  EXPECT_TRUE(sandbox.processes().empty());
}

TEST(ServiceWorker, IsLookedUpBesideTheServiceFirstThenInPath) {
  struct Case {
    const char* name;
    bool beside;  // whether a worker lies beside the service too
  };
  for (const Case& c : {Case{"only in PATH", false}, Case{"beside and in PATH", true}}) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    auto options = sandbox.options(sandbox.add_service());
    const auto beside = c.beside ? sandbox.add_script_worker("bin", kSleeper) : fs::path();
    const auto in_path = sandbox.add_script_worker("path", kSleeper);
    const auto in_cwd = sandbox.add_script_worker("cwd", kSleeper);
    options.environment["PATH"] =
        sandbox.folder("empty").string() + ":" + in_path.parent_path().string() + ":/usr/bin:/bin";
    options.launcher = {"/usr/bin/env", "-C", in_cwd.parent_path().string()};

    auto service = OstrelProcess::start_listening(options);
    ASSERT_NE(service, nullptr);
    auto client = TestClient::connect_v1();
    EXPECT_TRUE(client.has_value()) << "the service must serve a handshake";
    const auto chosen = c.beside ? beside : in_path;
    EXPECT_TRUE(eventually([&] { return fs::exists(chosen.string() + ".ran"); }));
    EXPECT_TRUE(sandbox.wait_for_worker(service->pid()).has_value());
    // Exactly one worker ran, so the others never started.
    if (c.beside) {
      EXPECT_FALSE(fs::exists(in_path.string() + ".ran"));
    }
    EXPECT_FALSE(fs::exists(in_cwd.string() + ".ran"));
  }
}

TEST(ServiceWorker, AWorkerThatIsFoundButCannotRunEndsTheStartWithBrannicProcess) {
  const std::string program = read_file(ostrel_program());
  struct Case {
    const char* name;
    std::string content;
  };
  const Case cases[] = {
      {"text without an interpreter line", "this is not a program\n"},
      {"a cut-off program", program.substr(0, 64)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    auto options = sandbox.options(sandbox.add_service());
    sandbox.add_worker_file("bin", c.content);
    options.environment["PATH"] = "/usr/bin:/bin";
    const auto lines = failed_start(options);
    EXPECT_EQ(lines,
              (std::vector<std::string>{std::string(kLocationLine), "Error: BrannicProcess"}))
        << joined(lines);
    EXPECT_FALSE(TestClient::connect().has_value());
  }
}

TEST(ServiceWorker, AnOrderedStopEndsTheWorker) {
  Sandbox sandbox;
  auto options = sandbox.options(sandbox.add_service());
  sandbox.add_script_worker("bin", kSleeper);
  auto service = OstrelProcess::start_listening(options);
  ASSERT_NE(service, nullptr);
  const auto worker = sandbox.wait_for_worker(service->pid());
  ASSERT_TRUE(worker.has_value());

  service->interrupt();
  ASSERT_EQ(service->wait_exit(), 0);
  service->wait_output_closed();
  EXPECT_EQ(service->service_lines().back(), "ostrel: INFO Ostrel is finished");
  // The worker never ends by itself: by the time the service has exited, it
  // must have been ended and reaped already.
  EXPECT_FALSE(alive(*worker));
  EXPECT_TRUE(sandbox.processes().empty());
}

TEST(ServiceWorker, ASecondServiceEndsItsOwnWorkerAndLeavesTheFirstOnesAlone) {
  Sandbox first_sandbox;
  auto first_options = first_sandbox.options(first_sandbox.add_service());
  first_sandbox.add_script_worker("bin", kSleeper);
  auto first = OstrelProcess::start_listening(first_options);
  ASSERT_NE(first, nullptr);
  const auto first_worker = first_sandbox.wait_for_worker(first->pid());
  ASSERT_TRUE(first_worker.has_value());

  Sandbox second_sandbox;
  auto second_options = second_sandbox.options(second_sandbox.add_service());
  second_sandbox.add_script_worker("bin", kSleeper);
  const auto lines = failed_start(second_options);
  ASSERT_GE(lines.size(), 3u) << joined(lines);
  // Its worker had started: the start went on to the socket.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const auto& l) {
    return l.ends_with(kStartingServer);
  })) << joined(lines);
  EXPECT_TRUE(lines.back().starts_with("Error: IO(")) << lines.back();
  EXPECT_TRUE(second_sandbox.processes().empty()) << "the second service left its worker running";

  EXPECT_TRUE(alive(*first_worker));
  EXPECT_EQ(first_sandbox.workers_of(first->pid()), std::vector<pid_t>{*first_worker});
  EXPECT_TRUE(TestClient::connect_v1().has_value());
}

TEST(ServiceWorker, TheRealWorkerEndsByItselfWhenTheServiceIsKilled) {
  // The orphaned worker comes to this test, which can then see how it ended.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  Sandbox sandbox;
  auto options = sandbox.options(sandbox.add_service());
  sandbox.add_real_worker();
  auto service = OstrelProcess::start_listening(options);
  ASSERT_NE(service, nullptr);
  const auto worker = sandbox.wait_for_worker(service->pid());
  ASSERT_TRUE(worker.has_value());
  EXPECT_TRUE(service->wait_for_line("[brannic] Waiting for a request"));
  EXPECT_TRUE(TestClient::connect_v1().has_value());
  EXPECT_TRUE(alive(*worker));

  ::kill(service->pid(), SIGKILL);
  ASSERT_EQ(service->wait_exit(), 128 + SIGKILL);
  // Nobody kills it now: the end of its input must end it.
  std::optional<int> status;
  EXPECT_TRUE(eventually([&] {
    int raw = 0;
    if (::waitpid(*worker, &raw, WNOHANG) == *worker) status = raw;
    return status.has_value();
  })) << "the worker outlived the killed service";
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "wait status " << *status;
}

}  // namespace
}  // namespace qx::e2e
