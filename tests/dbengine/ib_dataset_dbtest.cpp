// The forward-only dataset against real Firebird 3 (embedded): opening a SELECT over a
// named cursor, walking it to the end, the order of its Before/After events, its states,
// closing, refreshing by the refresh action, the quick fetch, and the link events.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine_db_fixture.h"
#include "dbengine/IB_Components_dataset.h"
#include "platform/application.h"
#include "platform/sysutils.h"

namespace pelvar::test {
namespace ib_dataset_dbtest {

// Records the link events a statement sends.
class RecordingLink : public TIB_StatementLink {
 public:
  explicit RecordingLink(TComponent* Owner) : TIB_StatementLink(Owner) {}
  // Code and argument are pushed together, before the base class handles the event. The two
  // vectors therefore stay parallel: the entry at one index in both belongs to the same event, as
  // long as a test clears both when it reads both.
  void ProcessEvent(uint8_t Code, intptr_t Argument) override {
    codes.push_back(Code);
    arguments.push_back(Argument);
    TIB_StatementLink::ProcessEvent(Code, Argument);
  }
  std::vector<int> codes;
  std::vector<intptr_t> arguments;
};

// A dataset whose state the test sets directly and whose data-source notifications it
// counts; Buffered makes it hold notifications back as a buffered dataset does.
class ProbeDataset : public TIB_Dataset {
 public:
  // Buffered is fixed for the object's life, because the dataset answers GetUnidirectional from it
  // whenever it is asked.
  ProbeDataset(TComponent* Owner, bool Buffered) : TIB_Dataset(Owner), buffered_(Buffered) {}
  // This answer is the only difference between the two kinds of probe. The base class decides by
  // it whether a notification goes out at once or waits for the end of a DisableLinkEvents
  // bracket.
  bool GetUnidirectional() const override { return !buffered_; }
  using TIB_Dataset::SetState;
  // Does not call the base method, so the probe counts the notification in place of passing it on
  // to data sources.
  void NotifyDataSourcesStateChanged() override { ++notified; }
  int notified = 0;

 private:
  bool buffered_;
};

// Fixture for the forward-only cursor tests: five clients whose IDs 1 to 5 are also their row
// numbers under the default query. Expected row counts, names and positions in the tests rest on
// these rows, so adding or reordering one changes many of them.
class DatasetDb : public EngineDbTest {
 protected:
  void SetUp() override {
    MakeTestDatabase(
        "create table KLIENT (ID integer not null primary key, PRIJMENI varchar(30),\n"
        "  MESTO varchar(30));\n"
        "commit;\n"
        "insert into KLIENT values (1, 'Novák', 'Brno');\n"
        "insert into KLIENT values (2, 'Dvořák', 'Praha');\n"
        "insert into KLIENT values (3, 'Černá', 'Tábor');\n"
        "insert into KLIENT values (4, 'Šťastný', 'Plzeň');\n"
        "insert into KLIENT values (5, 'Říha', 'Jihlava');\n"
        "commit;\n");
  }

  // The cursor belongs to form_ and works on the fixture's transaction. It comes back neither
  // prepared nor open, so a test can set options first. The column order ID, PRIJMENI, MESTO
  // matters, since Id, Name and several tests read columns by index.
  TIB_Cursor* NewCursor(const std::string& sql = "select ID, PRIJMENI, MESTO from KLIENT "
                                                 "order by ID") {
    auto* c = new TIB_Cursor(&form_);
    c->SetIB_Connection(conn_);
    c->SetIB_Transaction(tr_);
    c->SQL()->SetText(CZ(sql));
    return c;
  }

  // Hooks every dataset and statement event of C into log.
  void Record(TIB_Dataset* c) {
    // Each call builds a handler that keeps its own name pointer, which stays valid because the
    // names are string literals. The handler also holds the fixture, so events of every recorded
    // dataset land in the one log.
    auto ds = [this](const char* name) { return [this, name](TIB_Dataset*) { log.push_back(name); }; };
    auto st = [this](const char* name) {
      return [this, name](TIB_Statement*) { log.push_back(name); };
    };
    // These assignments replace whatever handler was there. A test that needs a handler of its own
    // on one of these events must set it after Record or do without Record.
    c->BeforeOpen = ds("BeforeOpen");
    c->AfterOpen = ds("AfterOpen");
    c->BeforeClose = ds("BeforeClose");
    c->AfterClose = ds("AfterClose");
    c->BeforeScroll = ds("BeforeScroll");
    c->AfterScroll = ds("AfterScroll");
    c->AfterFetchRow = ds("AfterFetchRow");
    c->AfterFetchEof = ds("AfterFetchEof");
    c->BeforeExecute = st("BeforeExecute");
    c->AfterExecute = st("AfterExecute");
    c->OnActiveChange = st("OnActiveChange");
  }

  // Reads column 1, so it fits only queries that select PRIJMENI second.
  static std::string Name(TIB_Dataset* c) {
    return AnsiToUtf8(c->Fields()->GetColumn(1)->GetAsString());
  }
  static int Id(TIB_Dataset* c) { return c->Fields()->GetColumn(0)->GetAsInteger(); }

  std::vector<std::string> log;
};

// Runs f and returns the message of the E it raises. E cannot be deduced and must be named by the
// caller. An exception of another type passes through and fails the test, while a call that raises
// nothing yields a text that matches no expected message.
template <typename E>
std::string RaisedMessage(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return AnsiToUtf8(e.Message());
  }
  return "(nothing raised)";
}

TEST_F(DatasetDb, OpenWalksToEofWithEventsAndStatesInOrder) {
  TIB_Cursor* c = NewCursor();
  EXPECT_EQ(c->State(), dstInactive);
  c->Prepare();
  EXPECT_EQ(c->State(), dstPrepared);
  Record(c);

  c->Open();
  // The open lies inside the execute pair, and the first row is fetched only after AfterExecute. A
  // handler of AfterOpen therefore runs before the first row is there.
  EXPECT_EQ(log, (std::vector<std::string>{"BeforeExecute", "BeforeOpen", "OnActiveChange",
                                           "AfterOpen", "AfterExecute", "BeforeScroll",
                                           "AfterFetchRow", "AfterScroll"}));
  EXPECT_TRUE(c->Active());
  EXPECT_EQ(c->State(), dstBrowse);
  EXPECT_EQ(c->RowNum(), 1);
  EXPECT_FALSE(c->Bof());
  EXPECT_FALSE(c->Eof());
  EXPECT_EQ(Id(c), 1);
  EXPECT_EQ(tr_->OpenCursorCount(), 1);

  std::vector<std::string> names{Name(c)};
  log.clear();
  c->Next();
  EXPECT_EQ(log, (std::vector<std::string>{"BeforeScroll", "AfterFetchRow", "AfterScroll"}));
  names.push_back(Name(c));
  // Eof is known only after Next has tried to fetch, so it is tested before the name is read.
  // Reading first would add an empty name for the step past row 5.
  while (true) {
    c->Next();
    if (c->Eof()) break;
    names.push_back(Name(c));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Novák", "Dvořák", "Černá", "Šťastný", "Říha"}));
  // The row number stays on the last row that was read, while the end position is one further:
  // five rows give 5 and 6.
  EXPECT_EQ(c->RowNum(), 5);
  EXPECT_EQ(c->GetEofRowNum(), 6);
  // Past the last row the field row holds no row.
  EXPECT_EQ(c->Fields()->RowState(), 0);
  EXPECT_EQ(Id(c), 0);
  // The end of data gave the server cursor up at once.
  EXPECT_FALSE(c->CursorDeclared());
  EXPECT_EQ(tr_->OpenCursorCount(), 0);
  // Giving up the server cursor does not close the dataset: it remains active at its end until
  // Close.
  EXPECT_TRUE(c->Active());
  // The Next that reached the end raised nothing; only a further move from there is an error.
  EXPECT_EQ(RaisedMessage<EIB_DatasetError>([&] { c->Next(); }), "Na konci datasetu");
  EXPECT_EQ(RaisedMessage<EIB_DatasetError>([&] { c->Last(); }), "Na konci datasetu");

  log.clear();
  // The close events fire in full although the server cursor is already gone.
  c->Close();
  EXPECT_EQ(log, (std::vector<std::string>{"BeforeClose", "OnActiveChange", "AfterClose"}));
  EXPECT_FALSE(c->Active());
  EXPECT_EQ(c->State(), dstPrepared);
  EXPECT_EQ(c->RowNum(), 0);
  EXPECT_EQ(c->Fields()->RowState(), rsEmpty);

  c->Unprepare();
  EXPECT_EQ(c->State(), dstInactive);
}

TEST_F(DatasetDb, FirstReopensAndMoveByCountsTheRowsMoved) {
  TIB_Cursor* c = NewCursor();
  c->First();  // prepares and opens
  EXPECT_EQ(c->RowNum(), 1);
  EXPECT_EQ(c->MoveBy(0), 0);
  EXPECT_EQ(c->RowNum(), 1);
  // The first row is already current, so two steps lead from row 1 to row 3.
  EXPECT_EQ(c->MoveBy(2), 2);
  EXPECT_EQ(Id(c), 3);
  // A backward move is refused with a statement error, not the dataset error that marks the ends
  // of the data.
  EXPECT_EQ(RaisedMessage<EIB_StatementError>([&] { c->MoveBy(-1); }), "IB_CURSOR je jednosměrný");
  EXPECT_EQ(RaisedMessage<EIB_StatementError>([&] { c->Prior(); }), "IB_CURSOR je jednosměrný");
  // From row 3 the cursor reaches rows 4 and 5. The step onto the end is not counted, hence 2 and
  // not 3.
  EXPECT_EQ(c->MoveBy(10), 2);  // only two rows were left
  EXPECT_TRUE(c->Eof());
  // At the end MoveBy reports 0 rows, where Next would raise.
  EXPECT_EQ(c->MoveBy(1), 0);

  Record(c);
  c->First();
  EXPECT_EQ(c->RowNum(), 1);
  EXPECT_FALSE(c->Eof());
  EXPECT_EQ(Id(c), 1);
  // A forward-only cursor gets back to its first row by closing and opening again. One scroll pair
  // encloses the whole of it, so BeforeScroll comes before the close here, whereas a plain Open
  // fires it only after AfterExecute.
  EXPECT_EQ(log, (std::vector<std::string>{"BeforeScroll", "BeforeClose", "OnActiveChange",
                                           "AfterClose", "BeforeExecute", "BeforeOpen",
                                           "OnActiveChange", "AfterOpen", "AfterExecute",
                                           "AfterFetchRow", "AfterScroll"}));

  c->Last();
  EXPECT_TRUE(c->Eof());
  EXPECT_EQ(c->RowNum(), 5);
}

TEST_F(DatasetDb, WithoutAutoFetchFirstTheCursorWaitsAtBof) {
  TIB_Cursor* c = NewCursor();
  c->SetAutoFetchFirst(false);
  c->Open();
  EXPECT_TRUE(c->Active());
  EXPECT_TRUE(c->Bof());
  EXPECT_EQ(c->RowNum(), 0);
  // At the beginning Prior reports the position, not the missing backward movement: the check for
  // the start of the data comes before the check for a one-way cursor.
  EXPECT_EQ(RaisedMessage<EIB_DatasetError>([&] { c->Prior(); }), "Na začátku datasetu");
  c->CursorNext();
  EXPECT_EQ(c->RowNum(), 1);
  EXPECT_EQ(Id(c), 1);
}

TEST_F(DatasetDb, RefreshFollowsTheRefreshActionWithoutOpenCloseEvents) {
  // What a refresh from row 3 should give for one action: the row it ends on and the result of
  // Refresh. Opening anew ends on row 1, keeping the row number ends on row 3, and both count as
  // exact.
  struct Case {
    TIB_RefreshAction action;
    int row_after;
    bool exact;
  };
  for (const Case& k : {Case{raOpen, 1, true}, Case{raKeepRowNum, 3, true}}) {
    SCOPED_TRACE(static_cast<int>(k.action));
    TIB_Cursor* c = NewCursor();
    c->SetRefreshAction(k.action);
    c->Open();
    c->MoveBy(2);
    ASSERT_EQ(Id(c), 3);

    // A change made meanwhile in the same transaction shows after the refresh.
    TIB_DSQL upd(nullptr);
    // The update shares the cursor's transaction, so the refreshed cursor sees it without a commit
    // and the rollback at the end of the round takes it back.
    upd.SetIB_Connection(conn_);
    upd.SetIB_Transaction(tr_);
    upd.SQL()->SetText(CZ("update KLIENT set MESTO = 'Znojmo' where ID = 3"));
    upd.Execute();

    // Recording starts after the open and the moves, so the log holds the events of the refresh
    // alone.
    Record(c);
    // Cleared first, so that the bit 16 tested below can only have been set by the refresh.
    c->SetWorkFlags(0);
    EXPECT_EQ(c->Refresh(), k.exact);
    // Only the four open and close events are ruled out. Others, such as the scroll events, may
    // appear in the log.
    for (const std::string& e : log) {
      EXPECT_TRUE(e != "BeforeOpen" && e != "AfterOpen" && e != "BeforeClose" &&
                  e != "AfterClose")
          << e;
    }
    EXPECT_TRUE(c->Active());
    EXPECT_EQ(c->RowNum(), k.row_after);
    // Only this action ends on row 3, the one that was updated; after raOpen the current row is
    // row 1.
    if (k.action == raKeepRowNum) {
      EXPECT_EQ(AnsiToUtf8(c->Fields()->GetColumn(2)->GetAsString()), "Znojmo");
    }
    EXPECT_EQ(c->WorkFlags() & 16, 16);
    EXPECT_EQ(tr_->OpenCursorCount(), 1);
    // The cursor goes before the log is cleared and the transaction rolled back, so nothing of
    // this round reaches the next one's log.
    delete c;
    log.clear();
    tr_->Rollback();
  }
}

TEST_F(DatasetDb, RefreshOfAClosedDatasetDoesNothing) {
  TIB_Cursor* c = NewCursor();
  // The cursor was never prepared, and a refresh neither prepares nor opens it; false means that
  // nothing was refreshed.
  EXPECT_FALSE(c->Refresh());
  EXPECT_FALSE(c->RefreshAll());
  EXPECT_FALSE(c->Active());
}

TEST_F(DatasetDb, QuickFetchHoldsOneRowAtEndOfData) {
  TIB_Cursor* c = NewCursor();
  Record(c);
  EXPECT_TRUE(c->QuickFetch());
  EXPECT_TRUE(c->Active());
  EXPECT_EQ(c->State(), dstBrowse);
  EXPECT_EQ(c->RowNum(), 1);
  // Eof is true on row 1 although four more rows match: the quick fetch takes one row and gives up
  // the server cursor, which leaves no open cursor on the transaction.
  EXPECT_TRUE(c->Eof());
  EXPECT_EQ(Id(c), 1);
  EXPECT_EQ(tr_->OpenCursorCount(), 0);
  // No open, execute or scroll events fire. Code that relies on AfterOpen or AfterScroll does not
  // hear of a quick fetch.
  EXPECT_EQ(log, (std::vector<std::string>{"AfterFetchRow", "OnActiveChange"}));

  TIB_Cursor* none = NewCursor("select ID from KLIENT where ID < 0");
  log.clear();
  Record(none);
  EXPECT_FALSE(none->QuickFetch());
  EXPECT_FALSE(none->Active());
  EXPECT_EQ(none->State(), dstPrepared);
  // Without a row the dataset never becomes active, so the end-of-data event comes alone, without
  // OnActiveChange.
  EXPECT_EQ(log, (std::vector<std::string>{"AfterFetchEof"}));
}

TEST_F(DatasetDb, QuickFetchOfAProcedureCallHoldsItsOutputRow) {
  conn_->Close();  // the script tool needs the database to itself
  // The terminator is switched to ^ for the procedure, because its body contains semicolons of its
  // own.
  fb_->RunSql(
      "set term ^;\n"
      "create procedure CITY_OF (K integer) returns (M varchar(30), N integer) as\n"
      "begin select MESTO from KLIENT where ID = :K into :M; N = :K * 10; end^\n"
      "set term ;^\n"
      "commit;\n");
  conn_->Open();
  TIB_Cursor* c = NewCursor("execute procedure CITY_OF :K");
  c->Prepare();
  ASSERT_EQ(c->GetStatementType(), isc_info_sql_stmt_exec_procedure);
  c->ParamByName("K")->SetAsInteger(2);
  EXPECT_TRUE(c->QuickFetch());
  EXPECT_EQ(c->State(), dstBrowse);
  EXPECT_EQ(c->RowNum(), 1);
  // With K = 2 the procedure returns the city of client 2 and N = 2 * 10 = 20.
  EXPECT_EQ(std::string(AnsiToUtf8(c->FieldByName("M")->GetAsString())), "Praha");
  EXPECT_EQ(c->FieldByName("N")->GetAsInteger(), 20);
  // Again with another input: the call runs anew.
  c->ParamByName("K")->SetAsInteger(4);
  // Called again without a Close in between, while the dataset still holds the first output row. K
  // = 4 gives the city of client 4.
  EXPECT_TRUE(c->QuickFetch());
  EXPECT_EQ(std::string(AnsiToUtf8(c->FieldByName("M")->GetAsString())), "Plzeň");
}

TEST_F(DatasetDb, CursorNameIsMadeOncePerPrepare) {
  TIB_Cursor* c = NewCursor();
  c->Prepare();
  const AnsiString name = c->CursorName();
  ASSERT_FALSE(name.empty());
  EXPECT_EQ(name[0], 'C');
  c->Open();
  c->Close();
  c->Open();
  // Closing and reopening keeps the statement prepared, and with it the name; only Unprepare drops
  // it.
  EXPECT_EQ(c->CursorName(), name);
  c->Unprepare();
  EXPECT_TRUE(c->CursorName().empty());
  c->Prepare();
  EXPECT_FALSE(c->CursorName().empty());
  // The name is not derived from the SQL alone: the same statement prepared again gets a different
  // one.
  EXPECT_NE(c->CursorName(), name);

  // Two cursors open at once on one transaction use distinct names.
  TIB_Cursor* other = NewCursor();
  other->Open();
  c->Open();
  EXPECT_NE(other->CursorName(), c->CursorName());
  EXPECT_EQ(tr_->OpenCursorCount(), 2);
  EXPECT_EQ(Id(other), 1);
  EXPECT_EQ(Id(c), 1);
}

TEST_F(DatasetDb, LinksHearTheRowStateChangeAndTheActiveChange) {
  TIB_Cursor* c = NewCursor();
  auto* link = new RecordingLink(&form_);
  link->SetStatement(c);
  // Drops whatever attaching the link sent, so that the positions found below belong to the open.
  link->codes.clear();
  c->Open();
  // The first row changed the field row's state: 18 then 22; the open itself: 13.
  auto find = [&](int code) {
    // Gives the position of the first event with this code, or -1 when it was not sent. Only the
    // first counts, since a code may occur more than once during an open.
    for (size_t i = 0; i < link->codes.size(); ++i) {
      if (link->codes[i] == code) return static_cast<int>(i);
    }
    return -1;
  };
  const int active = find(setActiveChange);
  const int row_state = find(dsetRowStateChanged);
  // Stops the test here when an event is missing, because the position is used as an index below.
  ASSERT_GE(active, 0);
  ASSERT_GE(row_state, 0);
  EXPECT_LT(active, row_state);
  ASSERT_LT(row_state + 1, static_cast<int>(link->codes.size()));
  // The data change must follow the row state change directly, not just at some later point.
  EXPECT_EQ(link->codes[row_state + 1], dsetDataChange);

  link->codes.clear();
  link->arguments.clear();
  c->RefreshCurrentRow();
  ASSERT_FALSE(link->codes.empty());
  EXPECT_EQ(link->codes.back(), dsetRowRefreshed);
  // The argument belongs to the last code because both vectors were cleared together. A
  // forward-only cursor names no particular row.
  EXPECT_EQ(link->arguments.back(), NoRowNum);
}

TEST_F(DatasetDb, SetRowNumAndSetBookmarkAreRefused) {
  TIB_Cursor* c = NewCursor();
  c->Open();
  EXPECT_EQ(RaisedMessage<EIB_DatasetError>([&] { c->SetRowNum(3); }),
            "Číslo řádku RowNum není dosud implementováno");
  EXPECT_EQ(RaisedMessage<EIB_DatasetError>([&] { c->SetBookmark("00"); }), "Not implemented");
}

TEST_F(DatasetDb, ExecutingAnOpenDatasetIsRefused) {
  TIB_Cursor* c = NewCursor();
  c->Open();
  // The refusal comes before anything is touched: the cursor stays open on its row.
  EXPECT_EQ(RaisedMessage<EIB_StatementError>([&] { c->ExecSQL(); }), "Příkaz již je otevřen");
  EXPECT_TRUE(c->Active());
  EXPECT_EQ(c->RowNum(), 1);
}

TEST_F(DatasetDb, CommitClosesTheCursorAndDestructionFiresNoEvents) {
  TIB_Cursor* c = NewCursor();
  c->Open();
  c->Next();
  tr_->Commit();
  EXPECT_FALSE(c->Active());
  EXPECT_EQ(tr_->OpenCursorCount(), 0);

  c->Open();
  EXPECT_EQ(tr_->OpenCursorCount(), 1);
  // Recording begins just before the delete, so an empty log shows that the destructor closes the
  // open cursor without firing the recorded events.
  Record(c);
  delete c;
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(tr_->OpenCursorCount(), 0);
  tr_->Commit();  // the transaction no longer knows the dataset
}

TEST_F(DatasetDb, AnOpenAskedForWhileLoadingRunsAfterLoaded) {
  TIB_Cursor* c = NewCursor();
  c->BeginLoading();
  c->SetActive(true);
  // While loading, the request is only noted. EndLoading carries it out and clears the note.
  EXPECT_FALSE(c->Active());
  EXPECT_TRUE(c->PendingOpen());
  c->EndLoading();
  EXPECT_TRUE(c->Active());
  EXPECT_FALSE(c->PendingOpen());
  EXPECT_EQ(Id(c), 1);
}

// Components loaded before their connection: the connection made at the end of loading
// runs the prepares and opens they had to put off.
TEST_F(DatasetDb, AConnectionMadeAfterLoadingRunsDeferredPreparesAndOpens) {
  auto* c = new TIB_Connection(&form_);
  c->SetDatabaseName(CZ(fb_->ConnectString()));
  c->SetUsername(kSysdbaUser);
  c->SetPassword(kSysdbaPassword);
  c->SetCharSet("WIN1250");
  c->SetSQLDialect(3);
  auto* tr = new TIB_Transaction(&form_);
  tr->SetIB_Connection(c);
  auto* st = new TIB_DSQL(&form_);
  st->SetIB_Connection(c);
  st->SetIB_Transaction(tr);
  st->SQL()->SetText("update KLIENT set MESTO = MESTO where ID = 1");
  // On the connection's default transaction, which comes with the connection.
  auto* d = new TIB_Cursor(&form_);
  d->SetIB_Connection(c);
  d->SQL()->SetText("select ID from KLIENT order by ID");
  c->BeginLoading();
  st->BeginLoading();
  d->BeginLoading();
  // The connection is loading as well, so this too is only a request until its own EndLoading.
  c->SetConnected(true);
  st->Prepare();
  d->SetActive(true);
  EXPECT_TRUE(st->PendingPrepare());
  EXPECT_TRUE(d->PendingOpen());
  // Loaded in the order of a form whose connection comes last.
  st->EndLoading();
  // Neither component can run its put-off work at its own EndLoading, since there is no connection
  // yet. Both stay pending until the connection's EndLoading below.
  d->EndLoading();
  c->EndLoading();
  ASSERT_TRUE(c->GetConnected());
  EXPECT_TRUE(st->Prepared());
  EXPECT_FALSE(st->PendingPrepare());
  EXPECT_TRUE(d->Active());
  EXPECT_FALSE(d->PendingOpen());
  EXPECT_EQ(Id(d), 1);
  if (tr->GetStarted()) tr->Rollback();
}

TEST_F(DatasetDb, StateChangesReachLinksAndCountAsPendingPosts) {
  auto* d = new ProbeDataset(&form_, false);
  d->SetIB_Connection(conn_);
  d->SetIB_Transaction(tr_);
  auto* link = new RecordingLink(&form_);
  link->SetStatement(d);
  // One state change: the state to enter, whether the link hears exactly one dsetDataChange, and
  // the transaction's count of pending posts afterwards.
  struct Step {
    TIB_DatasetState to;
    bool event22;
    int post_pending;
  };
  // Browse to edit tells the data sources only; entering or leaving search sends 22.
  const Step steps[] = {{dstBrowse, false, 0}, {dstEdit, false, 1},   {dstInsert, false, 1},
                        {dstBrowse, false, 0}, {dstSearch, true, 0},  {dstPrepared, true, 0},
                        {dstPrepared, false, 0}};
  int notified = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(static_cast<int>(s.to));
    link->codes.clear();
    // Taken before SetState, after which the two would always be equal. The last step goes from
    // dstPrepared to dstPrepared, so it must not notify.
    const bool changes = d->State() != s.to;
    d->SetState(s.to);
    if (changes) ++notified;
    EXPECT_EQ(d->notified, notified);
    EXPECT_EQ(link->codes == std::vector<int>{dsetDataChange}, s.event22);
    if (!s.event22) {
      EXPECT_TRUE(link->codes.empty());
    }
    // The count is per dataset, not per change: going from edit to insert leaves it at 1, and
    // browsing brings it back to 0.
    EXPECT_EQ(tr_->PostPendingCount(), s.post_pending);
  }
  // An editing dataset that goes away leaves the transaction's count behind it.
  d->SetState(dstEdit);
  EXPECT_EQ(tr_->PostPendingCount(), 1);
  delete d;
  EXPECT_EQ(tr_->PostPendingCount(), 0);
}

TEST_F(DatasetDb, OnlyABufferedDatasetHoldsNotificationsBackUntilTheBracketEnds) {
  for (bool buffered : {false, true}) {
    SCOPED_TRACE(buffered);
    auto* d = new ProbeDataset(&form_, buffered);
    d->SetIB_Connection(conn_);
    d->SetIB_Transaction(tr_);
    auto* link = new RecordingLink(&form_);
    link->SetStatement(d);
    link->codes.clear();
    // The bracket is opened twice to show that it nests: the first EnableLinkEvents below must
    // still release nothing.
    d->DisableLinkEvents();
    d->DisableLinkEvents();
    d->SetState(dstSearch);
    d->SetState(dstPrepared);
    EXPECT_EQ(d->notified, buffered ? 0 : 2);
    EXPECT_EQ(link->codes.size(), buffered ? 0u : 2u);
    d->EnableLinkEvents();
    EXPECT_EQ(d->notified, buffered ? 0 : 2);
    d->EnableLinkEvents();
    // The two held changes are folded into one notification when the outer bracket ends. The
    // forward-only probe sent both at once and adds nothing here.
    EXPECT_EQ(d->notified, buffered ? 1 : 2);
    const std::vector<int> expected =
        buffered ? std::vector<int>{dsetDataChange} : std::vector<int>{dsetDataChange, dsetDataChange};
    EXPECT_EQ(link->codes, expected);
    delete link;
    delete d;
  }
}

TEST_F(DatasetDb, ARefreshInterruptedByANestedOneStopsRepositioning) {
  TIB_Cursor* c = NewCursor();
  c->SetRefreshAction(raKeepRowNum);
  c->Open();
  c->MoveBy(2);
  bool nested_done = false;
  bool nested_result = false;
  c->AfterScroll = [&](TIB_Dataset* d) {
    // The flag is set before the nested Refresh, since that refresh scrolls too and calls this
    // handler again; set afterwards, the calls would recurse without end.
    if (d->GetRefreshing() && !nested_done) {
      nested_done = true;
      nested_result = d->Refresh();
    }
  };
  // The outer refresh reports false because the nested one took over the positioning. The cursor
  // still ends on row 3, where the nested refresh put it.
  EXPECT_FALSE(c->Refresh());
  EXPECT_TRUE(nested_done);
  EXPECT_TRUE(nested_result);
  EXPECT_FALSE(c->GetRefreshing());
  EXPECT_TRUE(c->Active());
  EXPECT_EQ(c->RowNum(), 3);
  // Undisturbed, the same refresh lands exactly.
  c->AfterScroll = nullptr;
  EXPECT_TRUE(c->Refresh());
}

TEST_F(DatasetDb, ScrollingCanBeRefused) {
  TIB_Cursor* c = NewCursor();
  c->Open();
  // Set after Open, so that the scroll to the first row is not affected.
  c->OnGetCanScroll = [](TIB_Dataset*, bool& can) { can = false; };
  EXPECT_EQ(RaisedMessage<EIB_DatasetError>([&] { c->Next(); }),
            "Dataset nemůže listovat (scroll)");
  EXPECT_EQ(c->RowNum(), 1);
  // A refresh may always scroll.
  EXPECT_TRUE(c->Refresh());
}

TEST_F(DatasetDb, AParameterChangeRefreshesWhenAskedTo) {
  for (bool refresh : {false, true}) {
    SCOPED_TRACE(refresh);
    TIB_Cursor* c = NewCursor("select ID, PRIJMENI from KLIENT where ID >= :FROMID order by ID");
    c->SetRefreshOnParamChange(refresh);
    c->Prepare();
    c->ParamByName("FROMID")->SetAsInteger(2);
    c->Open();
    ASSERT_EQ(Id(c), 2);
    c->ParamByName("FROMID")->SetAsInteger(4);
    EXPECT_TRUE(c->Active());
    // The query starts at FROMID, so a refresh after the change from 2 to 4 shows client 4.
    // Without it the open result still shows client 2. Either way the current row is the first of
    // its result.
    EXPECT_EQ(Id(c), refresh ? 4 : 2);
    EXPECT_EQ(c->RowNum(), 1);
    delete c;
  }
}

TEST_F(DatasetDb, AutoFetchAllReadsToTheEndBeforeAfterOpen) {
  TIB_Cursor* c = NewCursor();
  c->SetAutoFetchAll(true);
  // Starts at -1, a value no row number takes here, so a handler that never ran would be noticed.
  int rows_at_after_open = -1;
  c->AfterOpen = [&](TIB_Dataset* d) { rows_at_after_open = d->RowNum(); };
  c->Open();
  EXPECT_EQ(rows_at_after_open, 5);
  EXPECT_TRUE(c->Active());
  EXPECT_TRUE(c->Eof());
  EXPECT_EQ(c->RowNum(), 5);
  EXPECT_EQ(tr_->OpenCursorCount(), 0);
}

TEST_F(DatasetDb, RollbackClosesAnOpenCursor) {
  TIB_Cursor* c = NewCursor();
  c->Open();
  ASSERT_EQ(tr_->OpenCursorCount(), 1);
  tr_->Rollback();
  // A rollback closes the dataset but leaves it prepared, so it can be opened again without a new
  // Prepare.
  EXPECT_FALSE(c->Active());
  EXPECT_EQ(c->State(), dstPrepared);
  EXPECT_EQ(tr_->OpenCursorCount(), 0);
  c->Open();  // and opens again in a new transaction
  EXPECT_EQ(Id(c), 1);
}

TEST_F(DatasetDb, BufferFieldsAreTheFieldRowOfAForwardOnlyCursor) {
  TIB_Cursor* c = NewCursor();
  c->Open();
  TIB_Column* name = c->FindBufferField("PRIJMENI");
  ASSERT_NE(name, nullptr);
  // The same column object, not a copy: a forward-only cursor has no separate buffer row.
  EXPECT_EQ(name, c->Fields()->GetColumn(1));
  EXPECT_EQ(c->FindBufferField("NOSUCH"), nullptr);
  // The Find method answers an unknown name with null, while the ByName method raises.
  EXPECT_THROW(c->BufferFieldByName("NOSUCH"), EIB_Error);
  TList list;
  c->GetBufferFieldList(&list, "MESTO;ID");
  ASSERT_EQ(list.Count(), 2);
  // The list follows the order of the names asked for, not that of the query: MESTO is column 2
  // and ID is column 0.
  EXPECT_EQ(list.Items(0), c->Fields()->GetColumn(2));
  EXPECT_EQ(list.Items(1), c->Fields()->GetColumn(0));
  c->GetBufferFieldList(&list, "*");
  // The call fills the list anew. Had it added to the two columns already there, the count would
  // be 5.
  EXPECT_EQ(list.Count(), 3);
}

}  // namespace ib_dataset_dbtest
}  // namespace pelvar::test

namespace pelvar::test {
namespace ib_dataset_dbtest {

// A new dataset's settings, and the rights settings that tell the data sources at once.
TEST(DatasetDefaults, NewDatasetSettingsAndRightsThatTellTheSources) {
  // Needs no database: the defaults and the rights settings work without an owner or a connection.
  ProbeDataset d(nullptr, false);
  EXPECT_EQ(d.CallbackInc(), 5);
  EXPECT_EQ(d.CallbackInitInt(), 3000u);
  EXPECT_EQ(d.CallbackRefreshInt(), 250u);
  EXPECT_FALSE(d.AutoFetchAll());
  EXPECT_TRUE(d.AutoFetchFirst());
  EXPECT_TRUE(d.AutoPostDelete());
  EXPECT_TRUE(d.KeySeeking());
  EXPECT_TRUE(d.CheckRequired);
  EXPECT_FALSE(d.ColorScheme);
  EXPECT_EQ(d.MasterSearchFlags(), (TIB_MasterSearchFlags{msfOpenMasterOnOpen, msfSearchAppliesToMasterOnly}));
  EXPECT_EQ(d.CommitAction(), caClose);
  EXPECT_EQ(d.RefreshAction(), raOpen);
  EXPECT_TRUE(d.PreparedInserts());
  EXPECT_FALSE(d.PreparedEdits());
  EXPECT_EQ(d.MaxRows(), 0);
  EXPECT_EQ(d.State(), dstInactive);

  d.SetPreventSearching(true);
  EXPECT_EQ(d.notified, 1);
  EXPECT_FALSE(d.GetCanSearch());
  // Setting the value it already has tells the sources nothing, so the count stays at 1.
  d.SetPreventSearching(true);
  EXPECT_EQ(d.notified, 1);
  d.SetPreventEditing(true);
  EXPECT_EQ(d.notified, 2);
}

}  // namespace ib_dataset_dbtest
}  // namespace pelvar::test
