// Finishing through the wizard's Qt window (offscreen) against a generated practice in
// the in-process engine: while one long database statement of finishing works (here held
// by a trigger of the test's own in the working database, which waits until the test
// lets it go from an attachment of its own), a close request of the window system is
// asked about while the statement is still held, and the answer No lets finishing go on
// to its last page with the harmonised main database.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMetaObject>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dbclient/ClientLibraryName.h"
#include "dbclient/IB_Components.h"
#include "dbengine/IB_Components_statement.h"
#include "platform/application.h"
#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "platform/qt/qt_application.h"
#include "wizard/MldrMainView.h"
#include "wizard/PracujiView.h"
#include "finish_fixture.h"
#include "wizard_env.h"

namespace pelvar::test {
namespace {

namespace fs = std::filesystem;

// A statement of finishing held in the database: a trigger made by the test notes
// (committed at once, in a transaction of its own) that it fires, then waits until the
// gate table has a row. Table and event name the statement held ("ORD_DOBA", "before
// delete").
void MakeHold(const std::string& database, const std::string& table, const std::string& event) {
  Query(database, "create table HOLD_SEEN (N integer);\ncreate table HOLD_GATE (N integer);\ncommit;");
  QueryBlock(database, "create trigger HOLD_" + table + " for " + table + " active " + event +
                           " position 0 as\n"
                           "declare variable N integer = 0;\n"
                           "begin\n"
                           "  in autonomous transaction do\n"
                           "    insert into HOLD_SEEN (N) values (1);\n"
                           "  while (N = 0) do\n"
                           "    select count(*) from HOLD_GATE into :N;\n"
                           "end");
}

// The test's side of the hold, on a thread of its own with an attachment of its own to
// the working database: once the held statement has begun, the window gets a close
// request; the gate opens once the wizard has asked about it (or, so that finishing as it
// was cannot hang the test, two minutes later), or when the test ends.
class HoldKeeper {
 public:
  HoldKeeper(std::string database, QWidget*& window) : database_(std::move(database)), window_(window) {}
  ~HoldKeeper() { End(); }
  void Start() {
    thread_ = std::thread([this] { Run(); });
  }
  void End() {
    over_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  std::atomic<bool> held{false}, asked{false}, opened{false};

 private:
  void Run() {
    TComponent owner(nullptr);
    auto* connection = new TIB_Connection(&owner);
    connection->SetDatabaseName(database_);
    connection->SetUsername("SYSDBA");
    connection->SetPassword("masterkey");
    connection->SetSQLDialect(3);
    connection->SetLoginPrompt(false);
    connection->Open();
    auto* transaction = new TIB_Transaction(&owner);
    transaction->SetIB_Connection(connection);
    transaction->SetIsolation(tiCommitted);
    const auto exec = [&](const char* sql) {
      auto* statement = new TIB_DSQL(&owner);
      statement->SetIB_Connection(connection);
      statement->SetIB_Transaction(transaction);
      statement->SQL()->SetText(sql);
      transaction->StartTransaction();
      statement->ExecSQL();
      const int32_t rows = statement->GetRowsAffected();
      transaction->Commit();
      return rows;
    };
    using namespace std::chrono_literals;
    // A row of HOLD_SEEN deleted is one the trigger had committed: the hold has begun.
    while (!over_.load() && exec("delete from HOLD_SEEN") == 0) std::this_thread::sleep_for(20ms);
    if (!over_.load()) {
      held.store(true);
      QMetaObject::invokeMethod(window_, [w = window_] { w->close(); }, Qt::QueuedConnection);
      for (int i = 0; i < 1200 && !asked.load() && !over_.load(); ++i) std::this_thread::sleep_for(100ms);
    }
    opened.store(true);
    exec("insert into HOLD_GATE (N) values (1)");
    connection->Close();
  }

  std::string database_;
  QWidget*& window_;
  std::atomic<bool> over_{false};
  std::thread thread_;
};

class MldrFinishAnswerGui : public WizardEnv {
 protected:
  static void SetUpTestSuite() {
    InstallClientLibraryNameProvider();
    practice_ = MakeFinishPractice("pelvar-finish-answer", marks_).release();
  }
  static void TearDownTestSuite() {
    delete practice_;
    practice_ = nullptr;
  }
  void SetUp() override {
    WizardEnv::SetUp();
    fs::current_path(dir_.Path());
    LayOutPlayedPractice(dir_.Path(), *practice_);
    app_ = std::make_unique<TQtApplication>(argc_, argv_);
    InstallQtWizardDialogs();
  }
  void TearDown() override {
    SetPracujiViewFactory({});
    app_.reset();
    fs::current_path(before_);
    WizardEnv::TearDown();
  }

  // Finishes with the statement `event` on `table` of the working database held, a close
  // request sent once it is; what the wizard's question came during ("while held", "after
  // the hold"), the other boxes' texts, and the page finishing ended on.
  struct TOutcome {
    std::vector<std::string> asked;
    std::vector<std::string> other_boxes;
    int page = -1;
    bool held = false;
  };
  TOutcome FinishHolding(const std::string& table, const std::string& event) {
    const std::string working = dir_.File("MAINDATA/Main.fdb");
    MakeHold(working, table, event);
    TOutcome out;
    QWidget* window = nullptr;
    HoldKeeper keeper(working, window);
    std::unique_ptr<FinishWizard> w;
    const TDialogResponder previous = SetDialogResponder([&](const TDialogRequest& r) {
      const std::string text = AnsiToUtf8(r.Text);
      if (text.find("Probíhající krok sehrávání bude přerušen") != std::string::npos) {
        out.asked.push_back(keeper.opened.load() ? "after the hold" : "while held");
        keeper.asked.store(true);
        return static_cast<int>(mrNo);
      }
      out.other_boxes.push_back(text);
      return r.DefaultResult != mrNone ? r.DefaultResult : static_cast<int>(mrOk);
    });
    w = PlayedWizard(dir_.Path(), marks_[0], marks_[1]);
    {
      TMldrMainQtView view(*w);
      window = view.Window();
      Application()->ProcessMessages();
      keeper.Start();
      w->Btn_FinallyClick();
      keeper.End();
      out.held = keeper.held.load();
      out.page = w->PageIndex();
      EXPECT_TRUE(view.Window()->isVisible());
      w->SetView(nullptr);
    }
    w.reset();
    SetDialogResponder(previous);
    return out;
  }

  static TempDir* practice_;
  static int marks_[2];
  const fs::path before_ = fs::current_path();
  int argc_ = 1;
  char name_[16] = "guitest";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<TQtApplication> app_;
};

TempDir* MldrFinishAnswerGui::practice_ = nullptr;
int MldrFinishAnswerGui::marks_[2] = {0, 0};

// Each station's copy-back first empties the working database's table of the station's
// own rows: one statement, which a large table keeps working for seconds.
TEST_F(MldrFinishAnswerGui, ACloseRequestWhileATableIsEmptiedIsAnsweredDuringTheDelete) {
  const TOutcome out = FinishHolding("ORD_DOBA", "before delete");
  EXPECT_TRUE(out.held);
  EXPECT_EQ(out.asked, std::vector<std::string>{"while held"}) << ::testing::PrintToString(out.other_boxes);
  EXPECT_EQ(out.page, 5) << ::testing::PrintToString(out.other_boxes);
  EXPECT_EQ(QueryOne(dir_.File("data/main.fdb"), "select count(*) as V from POHLAVI where ID_POHLAVI = 999001;"),
            "1");
}

}  // namespace
}  // namespace pelvar::test
