// Finishing through the wizard's Qt window (offscreen) against a generated practice in
// the in-process engine: while a long database statement of finishing works (here held
// by a trigger of the test's own, which waits until the test lets it go from an
// attachment of its own, or a mark of the station's computed by a function that waits
// likewise, or the last detach of the working or a station's database), or the carry of the rows a station keeps goes from row to row,
// a close request of the window system is asked about while the work is still held, and
// the answer No lets finishing go on to its last page with the harmonised main database.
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
#include "dbengine/IB_Components_dataset.h"
#include "dbengine/IB_Components_statement.h"
#include "platform/application.h"
#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "platform/qt/qt_application.h"
#include "wizard/MldrMainView.h"
#include "wizard/PracujiView.h"
#include "support/firebird.h"
#include "finish_fixture.h"
#include "finish_window_fixture.h"
#include "wizard_env.h"

namespace pelvar::test {
namespace {

namespace fs = std::filesystem;

// A statement of finishing held in the database: a trigger made by the test notes
// (committed at once, in a transaction of its own) that it fires, then waits until the
// gate table holds a number as high as the count of rows noted. Table and event name the
// statements held ("ORD_DOBA", "before delete").
void MakeHold(const std::string& database, const std::string& table, const std::string& event) {
  Query(database, "create table HOLD_SEEN (N integer);\ncreate table HOLD_GATE (N integer);\ncommit;");
  QueryBlock(database, "create trigger HOLD_" + table + " for " + table + " active " + event +
                           " position 0 as\n"
                           "declare variable SEEN integer;\n"
                           "declare variable GATE integer = 0;\n"
                           "begin\n"
                           "  in autonomous transaction do\n"
                           "    insert into HOLD_SEEN (N) values (1);\n"
                           "  select count(*) from HOLD_SEEN into :SEEN;\n"
                           "  while (GATE < SEEN) do\n"
                           "    select coalesce(max(N), 0) from HOLD_GATE into :GATE;\n"
                           "end");
}

// The search for the rows a station keeps held in the station's database: the mark of
// `table` there becomes a value computed by a function of the test's own, which notes
// (committed at once) that it is asked for and then waits as the trigger of MakeHold does;
// it gives the mark as it was.
void MakeMarkHold(const std::string& database, const std::string& table) {
  Query(database, "create table HOLD_SEEN (N integer);\ncreate table HOLD_GATE (N integer);\ncommit;");
  QueryBlock(database,
             "create function HOLD_MARK (MARK char(1)) returns char(1) as\n"
             "declare variable SEEN integer;\n"
             "declare variable GATE integer = 0;\n"
             "begin\n"
             "  in autonomous transaction do\n"
             "    insert into HOLD_SEEN (N) values (1);\n"
             "  select count(*) from HOLD_SEEN into :SEEN;\n"
             "  while (GATE < SEEN) do\n"
             "    select coalesce(max(N), 0) from HOLD_GATE into :GATE;\n"
             "  return MARK;\n"
             "end");
  Query(database, "alter table " + table + " add ST_KEPT char(1);\ncommit;\nalter trigger ZU_" + table +
                      " inactive;\ncommit;\nupdate " + table + " set ST_KEPT = ST;\ncommit;\nalter trigger ZU_" +
                      table + " active;\nalter table " + table + " drop ST;\ncommit;\nalter table " + table +
                      " add ST computed by (HOLD_MARK(ST_KEPT));\ncommit;");
}

// The working database's last detach held: a trigger on the detach of an attachment to
// it with no other attachment left notes it in the database `hold` and waits as the
// trigger of MakeHold does, in that database's tables, once `hold`'s HOLD_ARM has a row
// (the test's own detaches while it makes the trigger pass).
void MakeLastDetachHold(const std::string& database, const std::string& hold) {
  CreateEmptyDatabase(hold);
  Query(hold, "create table HOLD_SEEN (N integer);\ncreate table HOLD_GATE (N integer);\n"
              "create table HOLD_ARM (N integer);\ncommit;");
  const std::string external = " on external '" + hold + "' as user 'SYSDBA' password 'masterkey'";
  QueryBlock(database,
             "create trigger HOLD_LAST_DETACH active on disconnect position 0 as\n"
             "declare variable OTHERS integer;\n"
             "declare variable ARMED integer;\n"
             "declare variable SEEN integer;\n"
             "declare variable GATE integer = 0;\n"
             "begin\n"
             "  select count(*) from MON$ATTACHMENTS where MON$ATTACHMENT_ID <> current_connection\n"
             "    and MON$SYSTEM_FLAG = 0 into :OTHERS;\n"
             "  if (OTHERS > 0) then exit;\n"
             "  execute statement 'select count(*) from HOLD_ARM'" + external +
                 " with autonomous transaction into :ARMED;\n"
                 "  if (ARMED = 0) then exit;\n"
                 "  execute statement 'insert into HOLD_SEEN (N) values (1)'" + external +
                 " with autonomous transaction;\n"
                 "  execute statement 'select count(*) from HOLD_SEEN'" + external +
                 " with autonomous transaction into :SEEN;\n"
                 "  while (GATE < SEEN) do\n"
                 "    execute statement 'select coalesce(max(N), 0) from HOLD_GATE'" + external +
                 " with autonomous transaction into :GATE;\n"
                 "end");
  Query(hold, "insert into HOLD_ARM (N) values (1);\ncommit;");
}

// An attachment of a thread of the test's own to a database of the practice.
class Attachment {
 public:
  explicit Attachment(const std::string& database) {
    connection_ = new TIB_Connection(&owner_);
    connection_->SetDatabaseName(database);
    connection_->SetUsername("SYSDBA");
    connection_->SetPassword("masterkey");
    connection_->SetSQLDialect(3);
    connection_->SetLoginPrompt(false);
    connection_->Open();
    transaction_ = new TIB_Transaction(&owner_);
    transaction_->SetIB_Connection(connection_);
    transaction_->SetIsolation(tiCommitted);
  }
  ~Attachment() { connection_->Close(); }
  void Exec(const std::string& sql) {
    auto* statement = new TIB_DSQL(&owner_);
    statement->SetIB_Connection(connection_);
    statement->SetIB_Transaction(transaction_);
    statement->SQL()->SetText(sql);
    transaction_->StartTransaction();
    statement->ExecSQL();
    transaction_->Commit();
    delete statement;
  }
  int Count(const std::string& table) {
    auto* cursor = new TIB_Cursor(&owner_);
    cursor->SetIB_Connection(connection_);
    cursor->SetIB_Transaction(transaction_);
    cursor->SQL()->SetText("select count(*) from " + table);
    transaction_->StartTransaction();
    cursor->Open();
    cursor->First();
    const int n = std::stoi(cursor->Fields()->GetColumn(0)->GetAsString());
    cursor->Close();
    transaction_->Commit();
    delete cursor;
    return n;
  }

 private:
  TComponent owner_{nullptr};
  TIB_Connection* connection_ = nullptr;
  TIB_Transaction* transaction_ = nullptr;
};

// The test's side of the hold, on a thread of its own: once `begun` (when given) and the
// held statement has begun in `database`, the window gets a close request. With
// `one_first`, the first statement held goes on a while later (so that the work goes on
// past it to the next one, on the window's clock) and the next waits. The gate opens for
// all once the wizard has asked about the request (or, so that finishing as it was cannot
// hang the test, two minutes later), or when the test ends. `also_open` (when given) is
// opened for all at the start: a database copied later for other work holds nothing.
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
  std::atomic<bool>* begun = nullptr;
  std::string also_open;
  bool one_first = false;
  std::atomic<bool> held{false}, asked{false}, opened{false};

 private:
  void Run() {
    using namespace std::chrono_literals;
    while (begun != nullptr && !begun->load() && !over_.load()) std::this_thread::sleep_for(5ms);
    if (over_.load()) return;
    if (!also_open.empty()) Attachment(also_open).Exec("insert into HOLD_GATE (N) values (1000000)");
    Attachment db(database_);
    while (!over_.load() && db.Count("HOLD_SEEN") == 0) std::this_thread::sleep_for(20ms);
    if (!over_.load()) {
      held.store(true);
      QMetaObject::invokeMethod(window_, [w = window_] { w->close(); }, Qt::QueuedConnection);
      if (one_first) {
        std::this_thread::sleep_for(200ms);
        db.Exec("insert into HOLD_GATE (N) values (1)");
      }
      for (int i = 0; i < 1200 && !asked.load() && !over_.load(); ++i) std::this_thread::sleep_for(100ms);
    }
    opened.store(true);
    db.Exec("insert into HOLD_GATE (N) values (1000000)");
  }

  std::string database_;
  QWidget*& window_;
  std::atomic<bool> over_{false};
  std::thread thread_;
};

// Passes every change on to the window; notes when finishing first shows a step that
// begins with `step`.
class StepWatch : public TMldrMainView {
 public:
  TMldrMainView* window_view = nullptr;
  std::string step;
  std::atomic<bool> seen{false};
  void Update(const TFrmMldrMain& form) override {
    if (window_view) window_view->Update(form);
    if (!step.empty() && AnsiToUtf8(form.L_Dokonceni).rfind(step, 0) == 0) seen.store(true);
  }
};

class MldrFinishAnswerGui : public FinishWindowGuiTest<MldrFinishAnswerGui> {
 public:
  static constexpr const char* kPracticeName = "pelvar-finish-answer";

 protected:
  // What a test holds: the statements `event` on `table` in the working database, or
  // (`kept` given) in the copy of it that takes the rows the first station keeps, once the
  // page shows their carry (`kept`); with `mark`, the first station's mark of the rows it
  // keeps in `table`, in the station's database; with `last_detach_of` (a database of the
  // working folder), the first detach that leaves that database without attachments.
  struct THold {
    std::string table, event, kept;
    bool mark = false;
    std::string last_detach_of;
  };
  static THold Statements(const std::string& table, const std::string& event, const std::string& kept = {}) {
    return THold{table, event, kept, false, {}};
  }
  static THold Mark(const std::string& table) { return THold{table, {}, {}, true, {}}; }
  static THold LastDetach(const std::string& database) { return THold{{}, {}, {}, false, database}; }
  // Finishes with `h` held, a close request sent once it is. What the wizard's question
  // came during ("while held", "after the hold"), the other boxes' texts, and the page
  // finishing ended on.
  struct TOutcome {
    std::vector<std::string> asked;
    std::vector<std::string> other_boxes;
    int page = -1;
    bool held = false;
  };
  TOutcome FinishHolding(const THold& h) {
    const std::string working = dir_.File("MAINDATA/Main.fdb");
    const std::string station = dir_.File("MAINDATA/stanice.fdb");
    const std::string hold = dir_.File("hold.fdb");
    std::string held_in = working;
    if (!h.last_detach_of.empty()) {
      MakeLastDetachHold(dir_.File("MAINDATA/" + h.last_detach_of), hold);
      held_in = hold;
    } else if (h.mark) {
      MakeMarkHold(station, h.table);
      held_in = station;
    } else {
      MakeHold(working, h.table, h.event);
      if (!h.kept.empty()) held_in = dir_.File("MAINDATA/Vysledek.fdb");
    }
    const std::string& kept = h.kept;
    TOutcome out;
    QWidget* window = nullptr;
    StepWatch watch;
    watch.step = kept;
    HoldKeeper keeper(held_in, window);
    if (!kept.empty()) {
      keeper.begun = &watch.seen;
      keeper.also_open = working;
      keeper.one_first = true;
    }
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
      watch.window_view = &view;
      w->SetView(&watch);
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
};

// Each station's copy-back first empties the working database's table of the station's
// own rows: one statement, which a large table keeps working for seconds.
TEST_F(MldrFinishAnswerGui, ACloseRequestWhileATableIsEmptiedIsAnsweredDuringTheDelete) {
  const TOutcome out = FinishHolding(Statements("ORD_DOBA", "before delete"));
  EXPECT_TRUE(out.held);
  EXPECT_EQ(out.asked, std::vector<std::string>{"while held"}) << ::testing::PrintToString(out.other_boxes);
  EXPECT_EQ(out.page, 5) << ::testing::PrintToString(out.other_boxes);
  EXPECT_EQ(QueryOne(dir_.File("data/main.fdb"), "select count(*) as V from POHLAVI where ID_POHLAVI = 999001;"),
            "1");
}

// Finishing closes the working database before it copies it (for the harmonised backup,
// for a station's result): the last detach writes its pages out, seconds for a large one.
TEST_F(MldrFinishAnswerGui, ACloseRequestWhileTheWorkingDatabaseIsClosedIsAnsweredDuringItsDetach) {
  const TOutcome out = FinishHolding(LastDetach("Main.fdb"));
  EXPECT_TRUE(out.held);
  EXPECT_EQ(out.asked, std::vector<std::string>{"while held"}) << ::testing::PrintToString(out.other_boxes);
  EXPECT_EQ(out.page, 5) << ::testing::PrintToString(out.other_boxes);
  EXPECT_EQ(QueryOne(dir_.File("data/main.fdb"), "select count(*) as V from POHLAVI where ID_POHLAVI = 999001;"),
            "1");
}

// Each station's database is closed once its tables were copied back; its journal trim,
// made on a thread of its own, holds the last attachment, whose detach writes the
// database out.
TEST_F(MldrFinishAnswerGui, ACloseRequestWhileAStationDatabaseIsClosedIsAnsweredDuringItsDetach) {
  const TOutcome out = FinishHolding(LastDetach("stanice.fdb"));
  EXPECT_TRUE(out.held);
  EXPECT_EQ(out.asked, std::vector<std::string>{"while held"}) << ::testing::PrintToString(out.other_boxes);
  EXPECT_EQ(out.page, 5) << ::testing::PrintToString(out.other_boxes);
  EXPECT_EQ(QueryOne(dir_.File("data/main.fdb"), "select count(*) as V from POHLAVI where ID_POHLAVI = 999001;"),
            "1");
}

// Before it carries them, finishing searches the station's database for the tables with
// rows the station keeps: tens of statements, counts of large tables among them.
TEST_F(MldrFinishAnswerGui, ACloseRequestWhileTheKeptRowsAreSearchedForIsAnsweredDuringTheSearch) {
  const TOutcome out = FinishHolding(Mark("RTG_OBLAST"));
  EXPECT_TRUE(out.held);
  EXPECT_EQ(out.asked, std::vector<std::string>{"while held"}) << ::testing::PrintToString(out.other_boxes);
  EXPECT_EQ(out.page, 5) << ::testing::PrintToString(out.other_boxes);
  EXPECT_EQ(QueryOne(dir_.File("data/main.fdb"), "select count(*) as V from POHLAVI where ID_POHLAVI = 999001;"),
            "1");
}

// The rows a station keeps marked are carried into a copy of the working database made for
// its result, row by row: a table of many such rows takes seconds. The first row of the
// lab links written there is held a moment, the next until the question came.
TEST_F(MldrFinishAnswerGui, ACloseRequestWhileKeptRowsAreCarriedIsAnsweredBetweenTheRows) {
  const TOutcome out = FinishHolding(
      Statements("LAB_VAZBY", "before insert or update", "Přenos neodehraných záznamů"));
  EXPECT_TRUE(out.held);
  EXPECT_EQ(out.asked, std::vector<std::string>{"while held"}) << ::testing::PrintToString(out.other_boxes);
  EXPECT_EQ(out.page, 5) << ::testing::PrintToString(out.other_boxes);
  EXPECT_EQ(QueryOne(dir_.File("data/main.fdb"), "select count(*) as V from POHLAVI where ID_POHLAVI = 999001;"),
            "1");
}

}  // namespace
}  // namespace pelvar::test
