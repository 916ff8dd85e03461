// Test environment of the wizard's tests: a registry store of the test's own (named by
// PELVAR_REGISTRY) in a fresh directory, and the headless screen.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "platform/registry.h"
#include "platform/sysutils.h"
#include "support/process.h"
#include "wizard/FormModel.h"

namespace pelvar::test {

// A value of the wizard's registry section "Wizard" as text: an integer value
// (REG_DWORD) in decimal, a text as it is, def when there is none.
inline AnsiString WizardRegText(const AnsiString& ident, const AnsiString& def = "(none)") {
  TRegistry reg;
  if (!reg.OpenKeyReadOnly("\\Software\\Brontek\\Pelvar\\Wizard") || !reg.ValueExists(ident)) return def;
  TRegDataInfo info;
  reg.GetDataInfo(ident, info);
  if (info.RegData == rdInteger) return IntToStr(reg.ReadInteger(ident));
  return reg.ReadString(ident);
}

// The environment entry that gives a child process which the test kills (or which kills
// itself) a lock directory of the database engine's own, made fresh in dir. The engine's
// machine-wide shared memory (the user-mapping cache among it) is guarded by mutexes that
// a process killed while holding one never releases: in the shared lock directory that
// would hang every later attachment on the machine, other tests' and the server's. The
// test's own checks after the child has ended use the shared directory again; nothing
// else has the child's databases open meanwhile.
inline std::string OwnEngineLockDir(const std::string& dir) {
  static int made = 0;
  std::string path;
  do {
    path = dir + "/fblock-" + std::to_string(++made);
  } while (std::filesystem::exists(path));
  std::filesystem::create_directories(path);
  return "FIREBIRD_LOCK=" + path;
}

class WizardEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("PELVAR_REGISTRY")) saved_ = old, had_ = true;
    ::setenv("PELVAR_REGISTRY", RegistryFile().c_str(), 1);
    FormScreen() = TScreenMetrics{};
  }
  void TearDown() override {
    if (had_) {
      ::setenv("PELVAR_REGISTRY", saved_.c_str(), 1);
    } else {
      ::unsetenv("PELVAR_REGISTRY");
    }
    FormScreen() = TScreenMetrics{};
  }
  std::string RegistryFile() const { return dir_.File("registry.reg"); }

  TempDir dir_{"pelvar-wizard"};

 private:
  std::string saved_;
  bool had_ = false;
};

// A test program started again by one of its tests as a child (a run the test kills, or
// another OS user's run): when environment variable `variable` is set, run(its value) runs
// in place of the tests and the process ends with `status`: a child that gets that far was
// not killed where the test meant, or ended as the test expects. Register it once per file:
//   [[maybe_unused]] ::testing::Environment* const kChild = RegisterChildRun("VAR", RunChild, 4);
inline ::testing::Environment* RegisterChildRun(const char* variable, void (*run)(const std::string&),
                                                int status) {
  class ChildRun : public ::testing::Environment {
   public:
    ChildRun(const char* variable, void (*run)(const std::string&), int status)
        : variable_(variable), run_(run), status_(status) {}
    void SetUp() override {
      const char* value = std::getenv(variable_);
      if (value == nullptr) return;
      try {
        run_(value);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "child failed: %s\n", e.what());
      }
      std::fflush(stdout);
      std::_Exit(status_);
    }

   private:
    const char* variable_;
    void (*run_)(const std::string&);
    int status_;
  };
  return ::testing::AddGlobalTestEnvironment(new ChildRun(variable, run, status));
}

}  // namespace pelvar::test
