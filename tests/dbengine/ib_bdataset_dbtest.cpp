// The buffered dataset against real Firebird 3 (embedded): navigation over 1,000 rows,
// bookmarks across a re-open, keys-only fetching, rows deleted by another attachment,
// posting into the buffer, cached updates applied in first-change order and kept over a
// rollback, locating, server and client filters, finding through the filter cursor,
// reading from an ordering position (forwards and backwards) and the record count then.
// One database serves the whole suite; tests that write roll their transaction back or
// use a table of their own.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client_call_count.h"
#include "engine_db_fixture.h"
#include "dbclient/IB_Utils.h"
#include "dbengine/IB_Components_bdataset.h"
#include "dbengine/IB_Components_datasource.h"
#include "dbengine/IB_Components_updatesql.h"
#include "platform/application.h"
#include "platform/dateutils.h"
#include "platform/sysutils.h"

#if defined(PELVAR_ADDRESS_SANITIZER) || defined(PELVAR_THREAD_SANITIZER)
// The sanitizer runtime's own count (its header is not installed with the compiler).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace pelvar::test {
namespace {

// The bytes the process's heap holds allocated now (the sanitizer's own count under one).
size_t LiveHeapBytes() {
#if defined(PELVAR_ADDRESS_SANITIZER) || defined(PELVAR_THREAD_SANITIZER)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

// Records the cached changes in the order they are sent.
class RecordingBDataset : public TIB_BDataset {
 public:
  explicit RecordingBDataset(TComponent* Owner) : TIB_BDataset(Owner) {}
  void SysApplyUpdate(int32_t Kind, int32_t& Action, const TIB_ApplyRoutine& Routine,
                      TIB_BDataset* Data) override {
    sent.push_back(std::to_string(Kind) + ":" + std::string(AnsiToUtf8(Fields()->GetColumn(0)->GetAsString())));
    TIB_BDataset::SysApplyUpdate(Kind, Action, Routine, Data);
  }
  std::vector<std::string> sent;
};

class BDatasetDb : public EngineDbTest {
 protected:
  static void SetUpTestSuite() {
    MakeDatabase("bdataset.fdb",
        "create table T (ID integer not null primary key, NAME varchar(40), GRP integer,\n"
        "  AMOUNT numeric(9,2), NOTE varchar(10) default 'dflt');\n"
        "create table T2 (ID integer not null primary key, NAME varchar(20));\n"
        "create table EMPTY_T (ID integer not null primary key);\n"
        "create table NOPK (A integer, B varchar(10));\n"
        "create table T_M (ID integer not null primary key, NAME varchar(20));\n"
        "create table T_D (ID integer not null primary key, M_ID integer not null, TXT varchar(20));\n"
        "create table T_UP (ID integer not null primary key, NAME varchar(20), NAME_UP varchar(20));\n"
        "create table T_GEN (ID integer not null primary key, NAME varchar(20), NOTE varchar(10));\n"
        "create table T_SYNC (ID integer not null primary key, NAME varchar(20), GRP integer);\n"
        "create table T_NUM (ID integer not null primary key, S numeric(4,1), L numeric(9,2), B numeric(18,2));\n"
        "create table T_RO (ID integer not null primary key, NAME varchar(20), N integer);\n"
        "create generator G_T_GEN;\n"
        "set generator G_T_GEN to 100;\n"
        "commit;\n"
        "set term ^;\n"
        "create trigger T_GEN_BI for T_GEN before insert as begin\n"
        "  if (new.ID is null) then new.ID = gen_id(G_T_GEN, 1);\n"
        "  if (new.NOTE is null) then new.NOTE = 'trg';\n"
        "end^\n"
        "set term ;^\n"
        "commit;\n"
        "set term ^;\n"
        "execute block as declare i integer = 1; begin\n"
        "  while (i <= 1000) do begin\n"
        "    insert into T (ID, NAME, GRP, AMOUNT) values (:i, 'Row ' || :i, mod(:i, 10), :i * 1.5);\n"
        "    i = i + 1;\n"
        "  end\n"
        "  i = 1;\n"
        "  while (i <= 10) do begin insert into T2 values (:i, 'R' || :i); i = i + 1; end\n"
        "  i = 1;\n"
        "  while (i <= 10) do begin insert into T_SYNC values (:i, 'S' || :i, 1); i = i + 1; end\n"
        "  i = 1;\n"
        "  while (i <= 300) do begin insert into T_NUM values (:i, :i * 1.5, :i * 1.5, :i * 1.5); i = i + 1; end\n"
        "end^\n"
        "set term ;^\n"
        "insert into T_RO values (1, 'a', 1);\n"
        "insert into T_M values (1, 'm1');\n"
        "insert into T_M values (2, 'm2');\n"
        "insert into T_M values (3, 'm3');\n"
        "insert into T_D values (11, 1, 'a');\n"
        "insert into T_D values (12, 1, 'b');\n"
        "insert into T_D values (21, 2, 'c');\n"
        "insert into T_D values (22, 2, 'd');\n"
        "insert into T_D values (23, 2, 'e');\n"
        "insert into T_UP values (1, 'Adam', 'ADAM');\n"
        "insert into T_UP values (2, 'Dvořák', 'DVORAK');\n"
        "insert into T_UP values (3, 'Eva', 'EVA');\n"
        "insert into NOPK values (1, 'one');\n"
        "insert into NOPK values (2, 'two');\n"
        "insert into NOPK values (2, 'two again');\n"
        "update T set NAME = 'XŽ' where ID = 1;\n"
        "update T set NAME = 'Žluťák' where ID = 2;\n"
        "update T set NAME = 'Smith' where ID = 3;\n"
        "update T set NAME = 'Smetana' where ID = 7;\n"
        "update T set NAME = null where ID = 5;\n"
        "commit;\n");
  }
  // Another open connection on the suite's database.
  TIB_Connection* Connect() {
    auto* c = NewConnection(db_->ConnectString());
    c->Open();
    return c;
  }
  // Runs one statement on a connection of its own and commits it: another user's change.
  void ExecElsewhere(const char* sql) {
    TIB_Connection* other = Connect();
    TIB_Transaction tr(nullptr);
    tr.SetIB_Connection(other);
    TIB_DSQL st(nullptr);
    st.SetIB_Connection(other);
    st.SetIB_Transaction(&tr);
    st.SQL()->SetText(sql);
    st.Execute();
    tr.Commit();
    st.SetIB_Transaction(nullptr);
  }

  template <class D = TIB_BDataset>
  D* NewDataset(const std::string& sql = "select ID, NAME, GRP, AMOUNT, NOTE from T order by ID",
                const char* key = "T.ID") {
    auto* d = new D(&form_);
    d->SetIB_Connection(conn_);
    d->SetIB_Transaction(tr_);
    d->SQL()->SetText(CZ(sql));
    if (key != nullptr) {
      TIB_StringList links;
      links.SetText(key);
      d->SetKeyLinks(&links);
    }
    return d;
  }

  // The value as a fresh statement of the same transaction reads it now.
  std::string Read(const std::string& sql) {
    TIB_DSQL probe(nullptr);
    probe.SetIB_Connection(conn_);
    probe.SetIB_Transaction(tr_);
    probe.SQL()->SetText(CZ(sql));
    probe.Execute();
    std::string v = probe.Active() ? std::string(AnsiToUtf8(probe.Fields()->GetColumn(0)->GetAsString()))
                                   : std::string("<none>");
    probe.SetIB_Transaction(nullptr);
    return v;
  }

  // Runs a statement in the test's transaction, as another writer's change in it would.
  void Run(const std::string& sql) {
    TIB_DSQL statement(nullptr);
    statement.SetIB_Connection(conn_);
    statement.SetIB_Transaction(tr_);
    statement.SQL()->SetText(CZ(sql));
    statement.Execute();
    statement.SetIB_Transaction(nullptr);
  }

  static int32_t Id(TIB_Dataset* d) { return d->FieldByName("ID")->GetAsInteger(); }
  // Orders the dataset by its ordering items, with the links that give an item its
  // ordering position, and picks one item.
  static void SetOrdering(TIB_BDataset* d, const char* items, const char* links, int32_t item_no = 1) {
    TIB_StringList item_list, link_list;
    item_list.SetText(items);
    link_list.SetText(links);
    d->SetOrderingItems(&item_list);
    d->SetOrderingLinks(&link_list);
    d->SetOrderingItemNo(item_no);
  }
  static std::string Name(TIB_Row* r) { return AnsiToUtf8(r->ColumnByName("NAME")->GetAsString()); }

  static std::string ErrorOf(const std::function<void()>& Action) {
    try {
      Action();
    } catch (const Exception& e) {
      return AnsiToUtf8(e.Message());
    }
    return "<no error>";
  }

};


namespace {
std::vector<std::string>* g_monitored = nullptr;
void KeepMonitorText(const AnsiString& Text) {
  if (g_monitored != nullptr) g_monitored->push_back(Text);
}
}  // namespace

// The by-key cursor's own prepare reaches the monitor under its own heading, marked " #BC"
// and naming the dataset it serves; every other prepare keeps the statement's heading.
TEST_F(BDatasetDb, TheByKeyCursorsPrepareNamesItselfAndItsDatasetToTheMonitor) {
  std::vector<std::string> texts;
  g_monitored = &texts;
  const TMonitorOutputHook saved = ClientCallTable.MonitorOutputHook;
  ClientCallTable.MonitorOutputHook = &KeepMonitorText;
  struct Restore {
    TMonitorOutputHook saved;
    ~Restore() {
      ClientCallTable.MonitorOutputHook = saved;
      g_monitored = nullptr;
    }
  } restore{saved};
  TComponent form(nullptr);
  form.SetName("Forma");
  auto* d = new TIB_BDataset(&form);
  d->SetName("Lide");
  d->SetIB_Connection(conn_);
  d->SetIB_Transaction(tr_);
  d->SQL()->SetText("select ID, NAME from T order by ID");
  TIB_StringList links;
  links.SetText("T.ID");
  d->SetKeyLinks(&links);
  d->SetFetchWholeRows(false);
  d->Open();
  d->Next();
  ASSERT_EQ(Id(d), 2);
  std::vector<std::string> by_key, others;
  for (const std::string& t : texts) {
    if (t.rfind("//>>> STATEMENT PREPARED <<<//\r\n", 0) != 0) continue;
    (t.find("TIB_BindingCursor.GetPrepare()") != std::string::npos ? by_key : others).push_back(t);
  }
  ASSERT_FALSE(by_key.empty()) << "the by-key cursor's prepare";
  const std::string& t = by_key.front();
  const std::string head = "//>>> STATEMENT PREPARED <<<//\r\nTIB_BindingCursor.GetPrepare()\r\n";
  const std::string tail = " #BC\r\n\r\nTIB_BindingCursor.BDataset =\r\n  TIB_BDataset: \"Forma.Lide\"";
  EXPECT_EQ(t.substr(0, head.size()), head);
  ASSERT_GE(t.size(), tail.size());
  EXPECT_EQ(t.substr(t.size() - tail.size()), tail);
  EXPECT_NE(t.find(": \"\" stHandle="), std::string::npos) << t;
  for (const std::string& o : others) {
    EXPECT_NE(o.find("TIB_Statement.API_Prepare()"), std::string::npos) << o;
    EXPECT_EQ(o.find("#BC"), std::string::npos) << o;
  }
  EXPECT_FALSE(others.empty()) << "the dataset's own prepare";
}

TEST_F(BDatasetDb, NewDatasetDefaults) {
  TIB_BDataset d(nullptr);
  EXPECT_TRUE(d.FetchWholeRows());
  EXPECT_FALSE(d.GetCachedUpdates());
  EXPECT_EQ(d.RefreshAction(), raKeepRowNum);
  EXPECT_TRUE(d.BufferSynchroFlags().Empty());
  EXPECT_TRUE(d.RefreshOnParamChange());
  EXPECT_TRUE(d.SearchedEdits());
  EXPECT_FALSE(d.GetUnidirectional());
}

TEST_F(BDatasetDb, ScrollsBothWaysOverAThousandRows) {
  auto* d = NewDataset();
  d->Open();
  EXPECT_EQ(d->RowNum(), 1);
  EXPECT_EQ(Id(d), 1);
  EXPECT_FALSE(d->GetEofFetched());
  d->Last();
  EXPECT_EQ(d->RowNum(), 1000);
  EXPECT_EQ(Id(d), 1000);
  EXPECT_FALSE(d->Eof());
  d->Next();
  EXPECT_TRUE(d->Eof());
  d->Prior();
  EXPECT_EQ(Id(d), 1000);
  d->MoveBy(-499);
  EXPECT_EQ(d->RowNum(), 501);
  EXPECT_EQ(Id(d), 501);
  d->First();
  EXPECT_EQ(Id(d), 1);
  d->Prior();
  EXPECT_TRUE(d->Bof());

  // The buffer row reads another row without moving the current one.
  d->SetRowNum(10);
  d->SetBufferRowNum(700);
  EXPECT_EQ(d->BufferFields()->ColumnByName("ID")->GetAsInteger(), 700);
  EXPECT_EQ(AnsiToUtf8(d->BufferFields()->ColumnByName("AMOUNT")->GetAsString()), "1050");
  EXPECT_EQ(Id(d), 10);
  EXPECT_EQ(d->RowNum(), 10);
  EXPECT_EQ(d->GetRecordCount(), 1000);
  EXPECT_EQ(d->BufferRowCount(), 1000);
}

TEST_F(BDatasetDb, GotoEofFetchesEveryRowAndRecordCountIsExact) {
  auto* d = NewDataset();
  d->Open();
  EXPECT_TRUE(d->GotoEof());
  EXPECT_TRUE(d->GetEofFetched());
  EXPECT_TRUE(d->Eof());
  EXPECT_EQ(d->BufferRowCount(), 1000);

  // A client filter that hides every third row: the count of the fully fetched buffer is
  // the number of rows shown, not an estimate.
  d->SetOnFilterRecord([](TIB_Row* r, bool& accept) { accept = r->ColumnByName("ID")->GetAsInteger() % 3 != 0; });
  d->SetFiltered(true);
  EXPECT_EQ(d->GetRecordCount(), 667);
  d->First();
  d->Next();
  d->Next();
  EXPECT_EQ(Id(d), 4);
  d->SetFiltered(false);
  EXPECT_EQ(d->GetRecordCount(), 1000);

  // Without the whole result in the buffer the count is still exact.
  auto* e = NewDataset();
  e->SetOnFilterRecord([](TIB_Row* r, bool& accept) { accept = r->ColumnByName("GRP")->GetAsInteger() == 1; });
  e->Open();
  e->SetFiltered(true);
  EXPECT_EQ(e->GetRecordCount(), 100);
}

TEST_F(BDatasetDb, BookmarkSurvivesReopenAndSyntheticKeysNumberRows) {
  auto* d = NewDataset();
  d->Open();
  d->SetRowNum(500);
  const AnsiString mark = d->GetBookmark();
  int32_t key = 500;
  EXPECT_EQ(mark, "0000" + BinaryToHexText(&key, 4));
  d->Close();
  d->Open();
  EXPECT_EQ(d->RowNum(), 1);
  d->SetBookmark(mark);
  EXPECT_EQ(d->RowNum(), 500);
  EXPECT_EQ(Id(d), 500);

  // Without key links every row is keyed by its running number.
  auto* s = NewDataset("select ID, NAME from T2 order by ID desc", nullptr);
  s->SetKeyLinksAutoDefine(false);
  s->Open();
  s->SetRowNum(3);
  int32_t three = 3;
  EXPECT_EQ(s->GetBookmark(), "0000" + BinaryToHexText(&three, 4));
  EXPECT_EQ(Id(s), 8);
}

TEST_F(BDatasetDb, KeysOnlyFetchesKeysFirstAndRowsOnDemand) {
  auto* d = NewDataset();
  d->SetFetchWholeRows(false);
  d->Open();
  EXPECT_TRUE(d->KeysOnly());
  EXPECT_EQ(Id(d), 1);
  d->Last();
  EXPECT_EQ(d->RowNum(), 1000);
  EXPECT_EQ(Id(d), 1000);
  // Only the rows shown were read, one by one.
  EXPECT_EQ(d->RowsReadByKey(), 2);
  d->SetRowNum(2);
  EXPECT_EQ(Name(d->Fields()), "Žluťák");
  EXPECT_EQ(d->RowsReadByKey(), 3);
  d->SetRowNum(1000);
  EXPECT_EQ(d->RowsReadByKey(), 3);

  // An aggregate SELECT cannot be keyed by its rows: they come whole.
  auto* g = NewDataset("select GRP, count(*) as N from T group by GRP", "T.GRP");
  g->SetFetchWholeRows(false);
  g->Open();
  EXPECT_FALSE(g->KeysOnly());
  g->Last();
  EXPECT_EQ(g->RowNum(), 10);
}

// A dataset that keeps no parameter values over a new text (as the adapters' datasets are),
// moved from one table to another with a parameter of the same name and another type:
// the row read again by its key comes through the cursor that reads it, which takes the
// new text's values, not the value the parameter had for the text before.
class ParamsNotKeptBDataset : public TIB_BDataset {
 public:
  using TIB_BDataset::TIB_BDataset;
  void SaveParamValues() override {}
  void RestoreParamValues() override {}
};

TEST_F(BDatasetDb, ARowReadAgainAfterTheDatasetMovedToAnotherTableTakesTheNewParameters) {
  auto* d = NewDataset<ParamsNotKeptBDataset>("select ID, NAME from T2 where NAME = :K", "T2.ID");
  d->Prepare();
  d->ParamByName("K")->SetAsString("R3");
  d->Open();
  ASSERT_EQ(Id(d), 3);
  d->RefreshCurrentRow();
  EXPECT_EQ(Id(d), 3);
  d->Close();
  d->SQL()->SetText("select ID, NAME from T where ID = :K");
  TIB_StringList links;
  links.SetText("T.ID");
  d->SetKeyLinks(&links);
  d->Prepare();
  d->ParamByName("K")->SetAsInteger(5);
  d->Open();
  ASSERT_EQ(Id(d), 5);
  try {
    d->RefreshCurrentRow();
  } catch (const std::exception& e) {
    ADD_FAILURE() << AnsiToUtf8(e.what());
  }
  EXPECT_EQ(Id(d), 5);
  EXPECT_EQ(d->BufferRowCount(), 1);
}

TEST_F(BDatasetDb, ARowDeletedByAnotherAttachmentIsDroppedOnReRead) {
  auto* d = NewDataset("select ID, NAME from T2 order by ID", "T2.ID");
  d->Open();
  d->Last();
  d->SetRowNum(5);
  ASSERT_EQ(Id(d), 5);
  ExecElsewhere("delete from T2 where ID = 5");
  d->RefreshCurrentRow();
  EXPECT_EQ(Id(d), 6);
  EXPECT_EQ(d->BufferRowCount(), 9);
  EXPECT_EQ(d->RowNum(), 5);
}

TEST_F(BDatasetDb, AKeyMatchingTwoRowsIsRefusedWithTheHint) {
  auto* d = NewDataset("select ID, NAME, GRP from T order by ID", "T.GRP");
  d->SetFetchWholeRows(false);
  const std::string err = ErrorOf([&] {
    d->Open();
    d->SetRowNum(3);
  });
  EXPECT_NE(err.find("Check KeyLinks and JoinLinks properties"), std::string::npos) << err;
}

TEST_F(BDatasetDb, PostsKeepTheBufferInStep) {
  auto* d = NewDataset();
  d->SetRequestLive(true);
  d->Open();
  d->SetRowNum(4);
  d->Edit();
  d->FieldByName("NAME")->SetAsString(CZ("Čtvrtý"));
  d->Post();
  EXPECT_EQ(Read("select NAME from T where ID = 4"), "Čtvrtý");
  d->First();
  d->SetRowNum(4);
  EXPECT_EQ(Name(d->Fields()), "Čtvrtý");

  d->Append();
  d->FieldByName("ID")->SetAsInteger(5001);
  d->FieldByName("NAME")->SetAsString("new");
  d->Post();
  EXPECT_EQ(d->RowNum(), 1001);
  EXPECT_EQ(Read("select NAME from T where ID = 5001"), "new");
  const AnsiString mark = d->GetBookmark();
  d->First();
  d->SetBookmark(mark);
  EXPECT_EQ(Id(d), 5001);

  d->SetRowNum(10);
  d->Delete();
  EXPECT_EQ(Read("select count(*) from T where ID = 10"), "0");
  EXPECT_EQ(d->BufferRowCount(), 1000);
  EXPECT_EQ(Id(d), 11);
}

// Without searched edits or deletes the row is changed through a server cursor standing
// on it (WHERE CURRENT OF): the change reaches the server, and a row whose key the server
// no longer finds is refused with the lost-key message, never reported as posted.
TEST_F(BDatasetDb, PositionedEditsDeletesAndLocksReachTheServer) {
  const std::string lost = AnsiToUtf8(IB_Message(TIB_Msg::RecordKeyLost));
  enum Action { kEdit, kLockedEdit, kDelete, kCachedEdit };
  struct Case {
    const char* what;
    Action action;
    bool key_lost;  // the row is deleted in the same transaction first
  };
  const Case cases[] = {
      {"edit", kEdit, false},
      {"edit with a row lock", kLockedEdit, false},
      {"delete", kDelete, false},
      {"delete of a lost row", kDelete, true},
      {"cached edit", kCachedEdit, false},
      {"cached edit of a lost row", kCachedEdit, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto* d = NewDataset();
    d->SetRequestLive(true);
    d->SetSearchedEdits(false);
    d->SetSearchedDeletes(false);
    d->PessimisticLocking = c.action == kLockedEdit;
    d->SetCachedUpdates(c.action == kCachedEdit);
    d->Open();
    d->SetRowNum(6);
    const bool edit = c.action != kDelete;
    if (edit) {
      d->Edit();
      d->FieldByName("NAME")->SetAsString("positioned");
      d->Post();
    } else if (!c.key_lost) {
      d->Delete();
    }
    if (c.key_lost) Run("delete from T where ID = 6");
    std::string error;
    const int32_t buffered = d->BufferRowCount();
    if (c.action == kDelete && c.key_lost) error = ErrorOf([&] { d->Delete(); });
    if (c.action == kCachedEdit) {
      // A change that fails while the cache is applied reaches the update-error handler.
      d->OnUpdateError = [&](TComponent*, std::exception& E, int32_t, int32_t& Action) {
        const auto* e = dynamic_cast<Exception*>(&E);
        error = e != nullptr ? AnsiToUtf8(e->Message()) : E.what();
        Action = nuaSkip;
      };
      d->ApplyUpdates();
    }
    if (c.key_lost) {
      EXPECT_EQ(error, lost);
      EXPECT_EQ(d->BufferRowCount(), buffered);
      EXPECT_EQ(Read("select count(*) from T where ID = 6"), "0");
    } else {
      EXPECT_TRUE(error.empty() || error == "<no error>") << error;
      EXPECT_EQ(d->State(), dstBrowse);
      EXPECT_EQ(Read("select coalesce(max(NAME), '<gone>') from T where ID = 6"),
                edit ? "positioned" : "<gone>");
      EXPECT_EQ(Read("select NAME from T where ID = 7"), "Smetana");
      EXPECT_EQ(Read("select count(*) from T"), edit ? "1000" : "999");
    }
    delete d;
    tr_->Rollback();
  }
}

// A column made read-only while the dataset is open is left out of its next UPDATE: a
// change another attachment made to that column meanwhile is not overwritten.
TEST_F(BDatasetDb, AColumnMadeReadOnlyIsLeftOutOfTheNextUpdate) {
  auto* d = NewDataset("select ID, NAME, N from T_RO order by ID", "T_RO.ID");
  d->SetRequestLive(true);
  tr_->SetIsolation(tiCommitted);
  d->Open();
  d->Edit();
  d->FieldByName("N")->SetAsInteger(2);
  d->Post();
  tr_->CommitRetaining();
  TIB_StringList read_only;
  read_only.SetText("NAME=T");
  d->SetFieldsReadOnly(&read_only);
  ExecElsewhere("update T_RO set NAME = 'other' where ID = 1");
  d->Edit();
  d->FieldByName("N")->SetAsInteger(3);
  d->Post();
  EXPECT_EQ(Read("select NAME || '/' || N from T_RO where ID = 1"), "other/3");
}

// The buffer row, through which other rows than the current one are shown, takes the
// dataset's field settings: those given before the prepare and those changed while open.
TEST_F(BDatasetDb, TheBufferRowTakesTheDatasetsFieldSettings) {
  auto* d = NewDataset("select ID, NAME from T2 order by ID", "T2.ID");
  TStringList labels;
  labels.Add(CZ("NAME=Jméno"));
  d->SetFieldsDisplayLabel(&labels);
  d->Open();
  d->SetBufferRowNum(2);
  TIB_Column* name = d->BufferFields()->ColumnByName("NAME");
  EXPECT_EQ(AnsiToUtf8(name->GetDisplayLabel()), "Jméno");
  TStringList masks;
  masks.Add("NAME=>LL");
  d->SetFieldsEditMask(&masks);
  EXPECT_EQ(AnsiToUtf8(name->GetEditMask()), ">LL");
  EXPECT_EQ(AnsiToUtf8(d->FieldByName("NAME")->GetEditMask()), ">LL");
}

// Asking the bookmark of a row whose key is being edited does not re-key the row: once
// the edit is cancelled the row is read again, and found, by its own key.
TEST_F(BDatasetDb, ABookmarkAskedDuringAKeyEditLeavesTheRowItsKey) {
  auto* d = NewDataset("select ID, NAME from T_UP order by ID", "T_UP.ID");
  d->SetRequestLive(true);
  d->Open();
  d->SetRowNum(2);
  const AnsiString own = d->GetBookmark();
  d->Edit();
  d->FieldByName("ID")->SetAsInteger(200);
  EXPECT_NE(d->GetBookmark(), own);  // the row as edited
  d->Cancel();
  EXPECT_EQ(d->GetBookmark(), own);
  d->RefreshCurrentRow();
  EXPECT_EQ(Id(d), 2);
  d->Last();
  d->SetBookmark(own);
  EXPECT_EQ(Id(d), 2);
  EXPECT_EQ(d->BufferRowCount(), 3);

  // The same for the buffer row standing on the row being edited.
  d->SetBufferRowNum(2);
  d->Edit();
  d->FieldByName("ID")->SetAsInteger(200);
  EXPECT_NE(d->GetBufferBookmark(), own);
  d->Cancel();
  EXPECT_EQ(d->GetBufferBookmark(), own);
  d->RefreshCurrentRow();
  EXPECT_EQ(Id(d), 2);
  EXPECT_EQ(d->BufferRowCount(), 3);
}

// A row changed again after its cached edit was applied, before CommitUpdates, has its
// new edit or its deletion sent by the next ApplyUpdates, made to the row as the server
// has it, instead of forgotten as applied.
TEST_F(BDatasetDb, AChangeAfterApplyingIsSentByTheNextApply) {
  auto* d = NewDataset();
  d->SetRequestLive(true);
  d->SetCachedUpdates(true);
  d->Open();
  d->SetRowNum(8);
  d->Edit();
  d->FieldByName("NAME")->SetAsString("first");
  d->Post();
  d->ApplyUpdates();
  d->Edit();
  d->FieldByName("NAME")->SetAsString("second");
  d->Post();
  EXPECT_EQ(d->NodeList()->ModifiedCount(), 1);
  d->ApplyUpdates();
  d->CommitUpdates();
  EXPECT_EQ(Read("select NAME from T where ID = 8"), "second");
  EXPECT_FALSE(d->UpdatesPending());

  d->SetRowNum(9);
  d->Edit();
  d->FieldByName("NAME")->SetAsString("gone");
  d->Post();
  d->ApplyUpdates();
  d->Delete();
  d->ApplyUpdates();
  d->CommitUpdates();
  EXPECT_EQ(Read("select count(*) from T where ID = 9"), "0");
  EXPECT_FALSE(d->UpdatesPending());
}

// A new row whose cached insert was applied is a row of the server: editing or deleting
// it before CommitUpdates sends an UPDATE or a DELETE at the next ApplyUpdates.
TEST_F(BDatasetDb, ARowInsertedByAnApplyIsEditedAndDeletedOnTheServer) {
  auto* d = NewDataset();
  d->SetRequestLive(true);
  d->SetCachedUpdates(true);
  d->Open();
  for (int id : {7101, 7102}) {
    d->Append();
    d->FieldByName("ID")->SetAsInteger(id);
    d->FieldByName("NAME")->SetAsString("new");
    d->Post();
  }
  d->ApplyUpdates();
  ASSERT_EQ(Id(d), 7102);
  d->Delete();
  ASSERT_EQ(Id(d), 7101);
  d->Edit();
  d->FieldByName("NAME")->SetAsString("edited");
  d->Post();
  d->ApplyUpdates();
  d->CommitUpdates();
  EXPECT_EQ(Read("select NAME from T where ID = 7101"), "edited");
  EXPECT_EQ(Read("select count(*) from T where ID = 7102"), "0");
  EXPECT_FALSE(d->UpdatesPending());
}

TEST_F(BDatasetDb, CachedUpdatesApplyInFirstChangeOrderAndSurviveARollback) {
  auto* d = NewDataset<RecordingBDataset>();
  d->SetRequestLive(true);
  d->SetCachedUpdates(true);
  tr_->StartTransaction();
  d->Open();
  d->SetRowNum(20);
  d->Edit();
  d->FieldByName("NAME")->SetAsString("edited");
  d->Post();
  d->Append();
  d->FieldByName("ID")->SetAsInteger(7001);
  d->FieldByName("NAME")->SetAsString("inserted");
  d->Post();
  d->SetRowNum(30);
  d->Delete();
  d->SetRowNum(20);
  d->Edit();
  d->FieldByName("NAME")->SetAsString("edited twice");
  d->Post();
  // Nothing reached the server yet.
  EXPECT_EQ(Read("select NAME from T where ID = 20"), "Row 20");
  EXPECT_EQ(Read("select count(*) from T where ID = 7001"), "0");
  EXPECT_TRUE(d->UpdatesPending());
  EXPECT_EQ(d->BufferRowCount(), 1000);
  EXPECT_EQ(ErrorOf([&] { d->Edit(); d->PostRetaining(); }), AnsiToUtf8(IB_Message(TIB_Msg::PostRetainingCachedUpdates)));
  d->Cancel();

  // A change the server refuses: the whole apply is rolled back and every change is
  // pending again.
  TIB_DSQL clash(nullptr);
  clash.SetIB_Connection(conn_);
  clash.SetIB_Transaction(tr_);
  clash.SQL()->SetText("insert into T (ID, NAME) values (7001, 'clash')");
  clash.Execute();
  clash.SetIB_Transaction(nullptr);
  d->OnUpdateError = [](TComponent*, std::exception&, int32_t, int32_t& action) { action = nuaFail; };
  EXPECT_NE(ErrorOf([&] { d->ApplyUpdates(); }), "<no error>");
  EXPECT_EQ(d->sent, (std::vector<std::string>{"0:20", "1:7001"}));
  tr_->Rollback();
  EXPECT_TRUE(d->UpdatesPending());
  EXPECT_EQ(d->NodeList()->ModifiedCount(), 1);
  EXPECT_EQ(d->NodeList()->InsertedCount(), 1);
  EXPECT_EQ(d->NodeList()->DeletedCount(), 1);
  EXPECT_EQ(Read("select NAME from T where ID = 20"), "Row 20");
  tr_->Rollback();

  // Re-opened, the changes are still there; applied again, they reach the server in the
  // order they were first made, within one transaction.
  d->sent.clear();
  tr_->StartTransaction();
  d->Open();
  d->Last();
  EXPECT_EQ(d->BufferRowCount(), 1000);
  ASSERT_TRUE(d->LocateRecord("ID", Variant(20), 0, true, false));
  EXPECT_EQ(Name(d->Fields()), "edited twice");
  EXPECT_EQ(d->GetUpdateStatus(), 1);
  d->ApplyUpdates();
  EXPECT_EQ(d->sent, (std::vector<std::string>{"0:20", "1:7001", "2:30"}));
  d->CommitUpdates();
  EXPECT_FALSE(d->UpdatesPending());
  EXPECT_EQ(Read("select NAME from T where ID = 20"), "edited twice");
  EXPECT_EQ(Read("select NAME from T where ID = 7001"), "inserted");
  EXPECT_EQ(Read("select count(*) from T where ID = 30"), "0");
  tr_->Rollback();
}

TEST_F(BDatasetDb, CachedInsertDeletedBeforeApplyAndCachedUpdatesSwitchedOff) {
  auto* d = NewDataset();
  d->SetRequestLive(true);
  d->SetCachedUpdates(true);
  d->Open();
  d->Append();
  d->FieldByName("ID")->SetAsInteger(8001);
  d->Post();
  EXPECT_EQ(d->NodeList()->InsertedCount(), 1);
  d->Delete();
  EXPECT_FALSE(d->UpdatesPending());
  d->SetRowNum(1);
  d->Edit();
  d->FieldByName("NAME")->SetAsString("x");
  d->Post();
  EXPECT_TRUE(d->UpdatesPending());
  d->SetCachedUpdates(false);
  EXPECT_FALSE(d->UpdatesPending());
  d->SetRowNum(1);
  EXPECT_EQ(Name(d->Fields()), "XŽ");
}

// A row edited and then deleted in the cache comes back as the server has it when the
// changes are cancelled, whether by CancelUpdates or by switching cached updates off:
// neither its deletion nor its edit stays pending.
TEST_F(BDatasetDb, CancellingTakesBackTheEditOfADeletedRowToo) {
  for (const bool switch_off : {false, true}) {
    SCOPED_TRACE(switch_off);
    auto* d = NewDataset();
    d->SetRequestLive(true);
    d->SetCachedUpdates(true);
    d->Open();
    d->SetRowNum(3);
    d->Edit();
    d->FieldByName("NAME")->SetAsString("edited");
    d->Post();
    d->Delete();
    if (switch_off)
      d->SetCachedUpdates(false);
    else
      d->CancelUpdates();
    EXPECT_FALSE(d->UpdatesPending());
    EXPECT_EQ(d->NodeList()->ModifiedCount(), 0);
    d->SetRowNum(3);
    EXPECT_EQ(Name(d->Fields()), "Smith");
    EXPECT_EQ(d->GetUpdateStatus(), 0);
    delete d;
  }
}

TEST_F(BDatasetDb, LocatesInTheBufferAndOnTheServer) {
  auto* d = NewDataset();
  d->Open();
  d->Last();
  d->First();
  // Partial and case-insensitive: "ž" starts "Žluťák", not "XŽ".
  EXPECT_TRUE(d->LocateRecord("NAME", Variant(CZ("ž")), lopCaseInsensitive | lopPartialKey, true, false));
  EXPECT_EQ(Id(d), 2);
  EXPECT_FALSE(d->LocateRecord("NAME", Variant(CZ("ž")), lopPartialKey, true, false));
  EXPECT_TRUE(d->LocateRecord("NAME", Variant::MakeNull(), 0, true, false));
  EXPECT_EQ(Id(d), 5);
  EXPECT_TRUE(d->LocateRecord("GRP;NAME", VarArrayOf({Variant(3), Variant("Row 13")}), 0, true, false));
  EXPECT_EQ(Id(d), 13);

  // Not fetched yet: the key finds the row directly, and a non-key value on the server.
  auto* e = NewDataset();
  e->Open();
  EXPECT_TRUE(e->LocateRecord("ID", Variant(777), 0, true, false));
  EXPECT_EQ(Id(e), 777);
  EXPECT_EQ(e->RowNum(), 777);
  auto* f = NewDataset();
  f->Open();
  EXPECT_TRUE(f->LocateRecord("NAME", Variant("row 400"), lopCaseInsensitive, true, false));
  EXPECT_EQ(Id(f), 400);
  EXPECT_FALSE(f->GetEofFetched());
  Variant result;
  EXPECT_TRUE(f->LookupRecord("ID", Variant(12), "NAME;GRP", result));
  EXPECT_EQ(std::string(AnsiToUtf8(VarToStr(result.GetElement({0})))), "Row 12");
  EXPECT_EQ(Id(f), 400);
}

TEST_F(BDatasetDb, AServerLocateOnAnUnaliasedExpressionSendsTheWholeExpression) {
  // Rows not fetched yet are found by a statement on the server that compares the column's
  // select expression; an expression with blanks inside its parentheses or literals is
  // sent whole, and a trailing alias without AS is still left out.
  struct Case {
    const char* sql;
    const char* field;
    Variant value;
    int32_t found;
  };
  const Case cases[] = {
      {"select ID, coalesce(NAME, '-') from T order by ID", "COALESCE", Variant("Row 400"), 400},
      {"select ID, cast(AMOUNT as integer) from T order by ID", "CAST", Variant(600), 400},
      {"select ID, NAME || ' x' from T order by ID", "CONCATENATION", Variant("Row 401 x"), 401},
      {"select ID, GRP + 1 from T order by ID", "ADD", Variant(6), 5},
      {"select ID, coalesce(NAME, '-') N2 from T order by ID", "N2", Variant("Row 402"), 402},
      {"select ID, substring(NAME from 1 for 3) \"Sub Name\" from T order by ID", "Sub Name",
       Variant("Smi"), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto* d = NewDataset(c.sql);
    d->Open();
    EXPECT_TRUE(d->LocateRecord(c.field, c.value, 0, true, false));
    EXPECT_EQ(Id(d), c.found);
    EXPECT_FALSE(d->GetEofFetched());
    delete d;
  }
}

TEST_F(BDatasetDb, TheConnectionsTextComparisonsDecideABufferLocate) {
  // Compares only the first three characters: "Smi" then stands for "Smith".
  const auto first_three = [](TIB_Column*, const AnsiString& S1, const AnsiString& S2) {
    return AnsiCompareStr(AnsiUpperCase(S1.substr(0, 3)), AnsiUpperCase(S2.substr(0, 3)));
  };
  struct Case {
    const char* what;
    uint8_t options;
    const char* search;
    bool text_event, str_event;
    int32_t found;  // 0: not found
  };
  const Case cases[] = {
      {"no event", 0, "Smi", false, false, 0},
      {"case-sensitive uses the Str event", 0, "Smi", false, true, 3},
      {"case-insensitive uses the Text event", lopCaseInsensitive, "SMI", true, false, 3},
      {"case-insensitive ignores the Str event", lopCaseInsensitive, "SMI", false, true, 0},
      {"case-sensitive ignores the Text event", 0, "Smi", true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> seen;
    const auto recording = [&](TIB_Column* Field, const AnsiString& S1, const AnsiString& S2) {
      seen.push_back(std::string(Field->GetFieldName()));
      return first_three(Field, S1, S2);
    };
    conn_->OnCustomCompareText = c.text_event ? TIB_CompareTextEvent(recording) : nullptr;
    conn_->OnCustomCompareStr = c.str_event ? TIB_CompareTextEvent(recording) : nullptr;
    auto* d = NewDataset("select ID, NAME from T where ID <= 20 order by ID");
    d->Open();
    d->Last();
    d->First();
    const bool hit = d->LocateRecord("NAME", Variant(c.search), c.options, true, false);
    EXPECT_EQ(hit, c.found != 0);
    if (c.found != 0) {
      EXPECT_EQ(Id(d), c.found);
    }
    if (c.text_event || c.str_event) {
      EXPECT_EQ(!seen.empty(), c.found != 0);
      if (!seen.empty()) {
        EXPECT_EQ(seen.front(), "NAME");
      }
    }
    delete d;
  }
  conn_->OnCustomCompareText = nullptr;
  conn_->OnCustomCompareStr = nullptr;
}

TEST_F(BDatasetDb, ADescendingTextOrderingStartsAtTheHighestTextWhateverTheHighCollateCharacter) {
  // Read from the start of a descending ordering, the range has no upper boundary:
  // "Žluťák" sorts above 'z' in the binary order and comes first, with or without a high
  // collate character from the connection (which no boundary needs any more).
  for (const bool event : {false, true}) {
    SCOPED_TRACE(event);
    conn_->OnGetHighCollateChar = event ? TIB_GetHighCollateChar([](TIB_Column*, char& AChar) { AChar = 'a'; })
                                        : nullptr;
    auto* d = NewDataset("select ID, NAME from T where ID <= 20");
    SetOrdering(d, "BYNAME=ORDER BY NAME;ORDER BY NAME DESC", "NAME=ITEM=1;POS", -1);
    d->Open();
    ASSERT_FALSE(d->Eof());
    EXPECT_EQ(Id(d), 2);
    EXPECT_EQ(d->GetRecordCount(), 20);
    delete d;
  }
  conn_->OnGetHighCollateChar = nullptr;
}

TEST_F(BDatasetDb, ServerFilterAndFindThroughTheFilterCursor) {
  auto* d = NewDataset();
  d->SetFilter("NAME = 'Sm*'");
  d->SetFiltered(true);
  d->Open();
  EXPECT_NE(std::string(d->ServerSQL()).find("NAME STARTING 'Sm'"), std::string::npos) << d->ServerSQL();
  d->Last();
  EXPECT_EQ(d->RowNum(), 2);
  EXPECT_EQ(d->GetRecordCount(), 2);

  d->SetFiltered(false);
  EXPECT_EQ(d->GetRecordCount(), 1000);
  d->First();
  EXPECT_TRUE(d->FindRecord(true, true));
  EXPECT_EQ(Id(d), 3);
  EXPECT_TRUE(d->FindRecord(false, true));
  EXPECT_EQ(Id(d), 7);
  EXPECT_NE(d->FilterCursor(), nullptr);
  EXPECT_FALSE(d->FindRecord(false, true));
  EXPECT_EQ(Id(d), 7);
  EXPECT_TRUE(d->FindRecord(false, false));
  EXPECT_EQ(Id(d), 3);
}

// A filter the server refuses is taken back; the dataset opens again under the old one
// (the statement is prepared once more, not left on a handle the refusal emptied).
TEST_F(BDatasetDb, ARefusedFilterLeavesTheOldFilterWorking) {
  for (const bool filtered_first : {true, false}) {
    SCOPED_TRACE(filtered_first);
    auto* d = NewDataset();
    if (filtered_first) {
      d->SetFilter("NAME = 'Sm*'");
      d->SetFiltered(true);
    }
    d->Open();
    if (filtered_first) {
      EXPECT_NE(ErrorOf([&] { d->SetFilter("NO_SUCH_COLUMN = 1"); }), "<no error>");
      EXPECT_EQ(d->Filter(), "NAME = 'Sm*'");
    } else {
      d->SetFilter("NO_SUCH_COLUMN = 1");
      EXPECT_NE(ErrorOf([&] { d->SetFiltered(true); }), "<no error>");
      EXPECT_FALSE(d->Filtered());
    }
    EXPECT_EQ(ErrorOf([&] { d->Open(); }), "<no error>");
    ASSERT_TRUE(d->Active());
    d->Last();
    EXPECT_EQ(d->RowNum(), filtered_first ? 2 : 1000);
    delete d;
  }
}

TEST_F(BDatasetDb, AnImmediateInsertNamesAColumnTheUserSetToNull) {
  auto* d = NewDataset();
  d->SetRequestLive(true);
  d->SetPreparedInserts(false);
  TIB_StringList defaults;
  defaults.SetText("T.NOTE=given\r\nT.AMOUNT=1");
  d->SetDefaultValues(&defaults);
  d->Open();
  d->Append();
  d->FieldByName("ID")->SetAsInteger(9001);
  d->FieldByName("NOTE")->SetIsNull(true);
  d->Post();
  // NOTE was set to null by the user: the server default 'dflt' must not replace it.
  EXPECT_EQ(Read("select coalesce(NOTE, '<null>') from T where ID = 9001"), "<null>");
  EXPECT_EQ(Read("select AMOUNT from T where ID = 9001"), "1");
  EXPECT_NE(std::string(d->UpdateSQL()->LastImmediateSQL()).find("NOTE"), std::string::npos);

  // A column nobody touched is left out and takes the server default.
  TIB_StringList none;
  d->SetDefaultValues(&none);
  d->Append();
  d->FieldByName("ID")->SetAsInteger(9002);
  d->Post();
  EXPECT_EQ(Read("select NOTE from T where ID = 9002"), "dflt");
}

// The program leaves the key empty and a BEFORE INSERT trigger assigns it: the posted
// row must stay in the buffer with the key the server made, in both insert paths and
// with or without the re-read after insert.
TEST_F(BDatasetDb, ARowWhoseKeyATriggerAssignsStaysInTheBuffer) {
  struct Case {
    bool prepared;
    bool reread;
  };
  for (const Case c : {Case{true, false}, Case{true, true}, Case{false, false}, Case{false, true}}) {
    SCOPED_TRACE(std::string(c.prepared ? "prepared" : "immediate") + (c.reread ? " re-read" : ""));
    auto* d = NewDataset("select ID, NAME, NOTE from T_GEN order by ID", "T_GEN.ID");
    d->ColumnAttributes()->Add("ID=NOTREQUIRED");
    d->SetRequestLive(true);
    d->SetPreparedInserts(c.prepared);
    if (c.reread) d->SetBufferSynchroFlags(TIB_BufferSynchroFlags{bsAfterInsert});
    d->Open();
    const int32_t before = d->BufferRowCount();
    d->Append();
    d->FieldByName("NAME")->SetAsString("posted");
    d->Post();
    EXPECT_EQ(Read("select count(*) from T_GEN where NAME = 'posted'"), "1");
    EXPECT_EQ(d->BufferRowCount(), before + 1);
    EXPECT_FALSE(d->Eof());
    EXPECT_EQ(Name(d->Fields()), "posted");
    // The INSERT returned the key the trigger made: the row is found again by it, and a
    // re-read shows the trigger's other values.
    EXPECT_EQ(std::to_string(Id(d)), Read("select ID from T_GEN where NAME = 'posted'"));
    if (c.reread || !c.prepared) {
      EXPECT_EQ(AnsiToUtf8(d->FieldByName("NOTE")->GetAsString()), "trg");
    }
    const AnsiString mark = d->GetBookmark();
    d->First();
    d->SetBookmark(mark);
    EXPECT_EQ(Name(d->Fields()), "posted");
    d->Edit();
    d->FieldByName("NAME")->SetAsString("edited");
    d->Post();
    EXPECT_EQ(Read("select count(*) from T_GEN where NAME = 'edited'"), "1");
    tr_->Rollback();
    delete d;
  }
  // An INSERT that returns the key the server made: the row is read back with the
  // trigger's values and can be found by its bookmark.
  auto* d = NewDataset("select ID, NAME, NOTE from T_GEN order by ID", "T_GEN.ID");
  d->ColumnAttributes()->Add("ID=NOTREQUIRED");
  d->SetRequestLive(true);
  d->InsertSQL()->SetText("insert into T_GEN (ID, NAME) values (:ID, :NAME) returning ID");
  d->SetBufferSynchroFlags(TIB_BufferSynchroFlags{bsAfterInsert});
  d->Open();
  d->Append();
  d->FieldByName("NAME")->SetAsString("returned");
  d->Post();
  const std::string id = Read("select ID from T_GEN where NAME = 'returned'");
  EXPECT_EQ(std::to_string(Id(d)), id);
  EXPECT_EQ(AnsiToUtf8(d->FieldByName("NOTE")->GetAsString()), "trg");
  const AnsiString mark = d->GetBookmark();
  d->First();
  d->SetBookmark(mark);
  EXPECT_EQ(Name(d->Fields()), "returned");
}

TEST_F(BDatasetDb, RefreshKeepsTheRowNumberAndAParameterChangeRefreshes) {
  auto* d = NewDataset("select ID, NAME, GRP from T where GRP = :G order by ID");
  d->Prepare();
  d->ParamByName("G")->SetAsInteger(3);
  d->Open();
  d->SetRowNum(40);
  EXPECT_EQ(Id(d), 393);
  d->Refresh();
  EXPECT_EQ(d->RowNum(), 40);
  EXPECT_EQ(Id(d), 393);
  d->ParamByName("G")->SetAsInteger(4);
  EXPECT_TRUE(d->Active());
  EXPECT_EQ(d->FieldByName("GRP")->GetAsInteger(), 4);
  d->Last();
  EXPECT_EQ(d->RowNum(), 100);
}

TEST_F(BDatasetDb, LocateCursorConditionForThreeFieldsNearest) {
  auto* d = NewDataset();
  d->Prepare();
  TIB_LocateCursor lc(nullptr, d);
  lc.SetLocateLinks("GRP;NAME;ID");
  lc.SetValues(VarArrayOf({Variant(3), Variant("Row 13"), Variant(13)}));
  lc.SetNearest(true);
  std::vector<AnsiString> lines;
  AnsiString order_by;
  lc.BuildCondition(lines, order_by);
  std::string text;
  for (const AnsiString& l : lines) text += std::string(l) + " ";
  EXPECT_EQ(text,
            "( ( ( T.GRP > :LOC_2 ) OR ( ( T.GRP = :LOC_2 ) AND ( ( T.NAME > :LOC_1 ) OR ( ( T.NAME = :LOC_1 ) "
            "AND ( ( T.ID >= :LOC_0 ) ) ) ) ) ) ) ");
  EXPECT_EQ(std::string(order_by), "ORDER BY T.GRP ASC\r\n       , T.NAME ASC\r\n       , T.ID ASC");
  lc.SetValues(VarArrayOf({Variant::MakeNull(), Variant("x"), Variant(1)}));
  EXPECT_EQ(ErrorOf([&] { lc.BuildCondition(lines, order_by); }),
            AnsiToUtf8(IB_Message(TIB_Msg::LocateNearestNull)));
}

TEST_F(BDatasetDb, DataLinksSeeEveryRowTheDatasetMovesTo) {
  auto* d = NewDataset();
  TIB_DataSource source(nullptr);
  source.SetDataset(d);
  TIB_DataLink link(nullptr);
  link.SetDataSource(&source);
  std::vector<int32_t> seen;
  link.OnDataChange = [&](TIB_DataLink*, TIB_DataSource*, TIB_Column* field) {
    if (field == nullptr && d->Fields()->RowState() != rsEmpty) seen.push_back(Id(d));
  };
  d->Open();
  d->Next();
  d->SetRowNum(50);
  d->Prior();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 49);
  EXPECT_NE(std::find(seen.begin(), seen.end(), 2), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), 50), seen.end());
  link.SetDataSource(nullptr);
  source.SetDataset(nullptr);
}

// A dataset freed in the middle of an edit or an insert drops the change it was making:
// nothing reaches the server and no Before/After event fires while it goes (a forward-only
// cursor and the buffered dataset alike).
TEST_F(BDatasetDb, AFreedDatasetDropsItsPendingChangeWithoutEvents) {
  std::vector<std::string> log;
  const auto record = [&log](TIB_Dataset* d) {
    for (auto* e : {&d->BeforeClose, &d->AfterClose, &d->BeforePost, &d->AfterPost, &d->BeforeCancel,
                    &d->AfterCancel}) {
      *e = [&log](TIB_Dataset*) { log.push_back("event"); };
    }
  };
  for (const bool buffered : {false, true}) {
    for (const bool insert : {false, true}) {
      SCOPED_TRACE(std::string(buffered ? "buffered" : "cursor") + (insert ? " insert" : " edit"));
      TIB_Dataset* d = buffered ? static_cast<TIB_Dataset*>(NewDataset("select ID, NAME from T2 order by ID", "T2.ID"))
                                : NewDataset<TIB_Cursor>("select ID, NAME from T2 order by ID for update", nullptr);
      d->SetRequestLive(true);
      d->Open();
      if (insert) {
        d->Insert();
        d->FieldByName("ID")->SetAsInteger(99);
      } else {
        d->Edit();
      }
      d->FieldByName("NAME")->SetAsString("dropped");
      log.clear();
      record(d);
      delete d;
      EXPECT_TRUE(log.empty());
      EXPECT_EQ(Read("select count(*) from T2 where NAME = 'dropped'"), "0");
    }
  }
  tr_->Rollback();
}

// A new row that fails while it is being started (its defaults, its generator values or
// the application's OnNewRecord/AfterInsert raise) is cancelled: the buffer keeps every
// row it had and shows the row it showed before.
TEST_F(BDatasetDb, ANewRowThatFailsToStartLeavesTheBufferAsItWas) {
  struct Case {
    const char* name;
    std::function<void(TIB_BDataset*)> arm;
  };
  const std::vector<Case> cases = {
      {"OnNewRecord", [](TIB_BDataset* d) { d->OnNewRecord = [](TIB_Dataset*) { throw Exception("refused"); }; }},
      {"AfterInsert", [](TIB_BDataset* d) { d->AfterInsert = [](TIB_Dataset*) { throw Exception("refused"); }; }},
      {"generator link", [](TIB_BDataset* d) {
         TIB_StringList links;
         links.SetText("NOSUCH=G_T_GEN");
         d->SetGeneratorLinks(&links);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* d = NewDataset("select ID, NAME from T2 order by ID", "T2.ID");
    d->SetRequestLive(true);
    d->Open();
    d->Last();
    const int32_t rows = d->BufferRowCount();
    ASSERT_GE(rows, 3);
    d->SetRowNum(3);
    const int32_t id = d->FieldByName("ID")->GetAsInteger();
    c.arm(d);
    EXPECT_NE(ErrorOf([&] { d->Insert(); }), "<no error>");
    EXPECT_EQ(d->State(), dstBrowse);
    EXPECT_EQ(d->RowNum(), 3);
    EXPECT_EQ(d->FieldByName("ID")->GetAsInteger(), id);
    d->Last();
    EXPECT_EQ(d->RowNum(), rows);
    EXPECT_EQ(d->BufferRowCount(), rows);
    delete d;
  }
}

// A new row posted retaining exists on the server until the insert is cancelled, which
// deletes it there and takes it out of the buffer; the rows that were there stay.
TEST_F(BDatasetDb, CancellingARetainedInsertKeepsTheOtherRows) {
  auto* d = NewDataset("select ID, NAME from T2 order by ID", "T2.ID");
  d->SetRequestLive(true);
  d->Open();
  d->Last();
  const int32_t rows = d->BufferRowCount();
  ASSERT_GE(rows, 3);
  d->SetRowNum(2);
  d->Insert();
  d->FieldByName("ID")->SetAsInteger(77);
  d->FieldByName("NAME")->SetAsString("retained");
  d->PostRetaining();
  ASSERT_EQ(d->State(), dstInsert);
  EXPECT_EQ(Read("select NAME from T2 where ID = 77"), "retained");
  d->Cancel();
  EXPECT_EQ(d->State(), dstBrowse);
  EXPECT_EQ(Read("select count(*) from T2 where ID = 77"), "0");
  EXPECT_NE(d->FieldByName("ID")->GetAsInteger(), 77);
  d->Last();
  EXPECT_EQ(d->BufferRowCount(), rows);
  EXPECT_EQ(d->RowNum(), rows);
  tr_->Rollback();
}

TEST_F(BDatasetDb, KeyLinksComeFromThePrimaryKeyOrTheDbKey) {
  auto* d = NewDataset("select ID, NAME from T order by ID", nullptr);
  d->Open();
  EXPECT_EQ(std::string(d->KeyLinks()->Text()), "T.ID\r\n");
  EXPECT_TRUE(d->KeysReadable());

  // Without a primary key the rows are keyed by their db-key, which the select list gets.
  auto* n = NewDataset("select A, B from NOPK order by A, B", nullptr);
  n->SetRequestLive(true);
  n->Open();
  EXPECT_TRUE(n->KeyLinksByDBKey());
  EXPECT_TRUE(n->KeysReadable());
  n->SetRowNum(3);
  EXPECT_EQ(AnsiToUtf8(n->FieldByName("B")->GetAsString()), "two again");
  n->RefreshCurrentRow();
  EXPECT_EQ(AnsiToUtf8(n->FieldByName("B")->GetAsString()), "two again");
  n->Edit();
  n->FieldByName("B")->SetAsString("changed");
  n->Post();
  EXPECT_EQ(Read("select count(*) from NOPK where B = 'changed'"), "1");
  EXPECT_EQ(Read("select count(*) from NOPK where B = 'two'"), "1");
}

class MasterDetail : public BDatasetDb {
 protected:
  void SetUp() override {
    BDatasetDb::SetUp();
    master_ = NewDataset("select ID, NAME from T_M order by ID", nullptr);
    master_->SetRequestLive(true);
    source_ = new TIB_DataSource(&form_);
    source_->SetDataset(master_);
    detail_ = NewDataset("select ID, M_ID, TXT from T_D order by ID", nullptr);
    detail_->SetRequestLive(true);
    TIB_StringList links;
    links.SetText("T_D.M_ID=T_M.ID");
    detail_->SetMasterLinks(&links);
    detail_->SetMasterSource(source_);
  }
  std::vector<int32_t> DetailIds() {
    std::vector<int32_t> ids;
    detail_->First();
    while (!detail_->Eof()) {
      ids.push_back(Id(detail_));
      detail_->Next();
    }
    return ids;
  }
  TIB_BDataset* master_ = nullptr;
  TIB_BDataset* detail_ = nullptr;
  TIB_DataSource* source_ = nullptr;
};

TEST_F(MasterDetail, MovingTheMasterRefreshesTheDetailThroughItsLinkParameter) {
  master_->Open();
  detail_->Open();
  EXPECT_NE(std::string(detail_->ServerSQL()).find("MLNK_M_ID_0"), std::string::npos) << detail_->ServerSQL();
  EXPECT_EQ(DetailIds(), (std::vector<int32_t>{11, 12}));
  master_->Next();
  EXPECT_EQ(detail_->ParamByName("MLNK_M_ID_0")->GetAsInteger(), 2);
  EXPECT_EQ(DetailIds(), (std::vector<int32_t>{21, 22, 23}));
  master_->Next();
  EXPECT_TRUE(detail_->Active());
  EXPECT_EQ(detail_->BufferRowCount(), 0);

  // A new detail row takes its master's key.
  master_->First();
  detail_->Append();
  EXPECT_EQ(detail_->FieldByName("M_ID")->GetAsInteger(), 1);
  detail_->FieldByName("ID")->SetAsInteger(13);
  detail_->Post();
  EXPECT_EQ(Read("select M_ID from T_D where ID = 13"), "1");

  TIB_DataSource* of_detail = new TIB_DataSource(&form_);
  of_detail->SetDataset(detail_);
  EXPECT_EQ(ErrorOf([&] { master_->SetMasterSource(of_detail); }),
            AnsiToUtf8(IB_Message(TIB_Msg::CircularReference)));
}

TEST_F(MasterDetail, DeletingTheMasterRevertsTheDetailsCachedChangesForIt) {
  detail_->SetCachedUpdates(true);
  master_->Open();
  detail_->Open();
  master_->Next();  // master 2
  detail_->First();
  detail_->Edit();
  detail_->FieldByName("TXT")->SetAsString("edited");
  detail_->Post();
  detail_->Append();
  detail_->FieldByName("ID")->SetAsInteger(24);
  detail_->Post();
  master_->First();  // master 1: its own cached change stays
  detail_->First();
  detail_->Edit();
  detail_->FieldByName("TXT")->SetAsString("kept");
  detail_->Post();
  EXPECT_EQ(detail_->NodeList()->ModifiedCount(), 2);
  EXPECT_EQ(detail_->NodeList()->InsertedCount(), 1);

  master_->Next();  // master 2 again: its cached rows are shown (the cached insert first)
  EXPECT_EQ(DetailIds(), (std::vector<int32_t>{24, 21, 22, 23}));
  // Master 2 goes (its rows in T_D would block the delete: remove them on the server).
  Run("delete from T_D where M_ID = 2");
  master_->Delete();
  EXPECT_EQ(Read("select count(*) from T_M where ID = 2"), "0");
  // Nothing of master 2 is left to be sent; master 1's change is.
  EXPECT_EQ(detail_->NodeList()->InsertedCount(), 0);
  EXPECT_EQ(detail_->NodeList()->ModifiedCount(), 1);
  detail_->ApplyUpdates();
  EXPECT_EQ(Read("select TXT from T_D where ID = 11"), "kept");
  EXPECT_EQ(Read("select count(*) from T_D where ID = 24"), "0");
}

// A detail row edited and then deleted in the cache keeps nothing pending when its master
// goes: neither its deletion nor its edit is sent later for a row that is no more.
TEST_F(MasterDetail, DeletingTheMasterTakesBackAnEditedThenDeletedDetailRow) {
  detail_->SetCachedUpdates(true);
  master_->Open();
  detail_->Open();
  master_->Next();  // master 2
  detail_->First();
  detail_->Edit();
  detail_->FieldByName("TXT")->SetAsString("edited");
  detail_->Post();
  detail_->Delete();
  EXPECT_EQ(detail_->NodeList()->DeletedCount(), 1);
  Run("delete from T_D where M_ID = 2");
  master_->Delete();
  EXPECT_EQ(detail_->NodeList()->DeletedCount(), 0);
  EXPECT_EQ(detail_->NodeList()->ModifiedCount(), 0);
  EXPECT_FALSE(detail_->UpdatesPending());
  EXPECT_EQ(ErrorOf([&] { detail_->ApplyUpdates(); }), "<no error>");
}

TEST_F(MasterDetail, ASearchingDetailAddsAnExistsConditionToItsMaster) {
  detail_->SetMasterSearch(true);
  detail_->OnPrepareSQL = [](TIB_Statement* s) {
    static_cast<TIB_Dataset*>(s)->WhereCriteria()->Add("T_D.TXT = 'd'");
  };
  detail_->Prepare();
  master_->Open();
  const std::string sql = master_->ServerSQL();
  EXPECT_NE(sql.find("EXISTS ( \r\n\r\nSELECT * from T_D\r\nWHERE T_D.M_ID=T_M.ID\r\n  AND T_D.TXT = 'd')"), std::string::npos) << sql;
  master_->Last();
  EXPECT_EQ(master_->RowNum(), 1);
  EXPECT_EQ(Id(master_), 2);

  // A detail without master links adds nothing.
  TIB_StringList none;
  detail_->SetMasterLinks(&none);
  detail_->Prepare();
  master_->Close();
  master_->InvalidateSQL();
  master_->Open();
  EXPECT_EQ(std::string(master_->ServerSQL()).find("EXISTS"), std::string::npos);
}

TEST_F(BDatasetDb, ASearchThatFindsNothingStaysInSearchMode) {
  auto* d = NewDataset("select ID, NAME from T2 order by ID", "T2.ID");
  d->BeginSearch();
  EXPECT_EQ(d->State(), dstSearch);
  EXPECT_TRUE(d->GetSearchActive());
  d->OnPrepareSQL = [](TIB_Statement* s) { static_cast<TIB_Dataset*>(s)->WhereCriteria()->Add("T2.ID < 0"); };
  d->InvalidateSQL();
  EXPECT_EQ(ErrorOf([&] { d->Post(); }), AnsiToUtf8(IB_Message(TIB_Msg::NoRecordFound)));
  EXPECT_EQ(d->State(), dstSearch);
  d->OnPrepareSQL = [](TIB_Statement* s) { static_cast<TIB_Dataset*>(s)->WhereCriteria()->Add("T2.ID > 8"); };
  d->InvalidateSQL();
  d->Post();
  EXPECT_EQ(d->State(), dstBrowse);
  d->Last();
  EXPECT_EQ(d->RowNum(), 2);
  d->SetPreventSearching(true);
  EXPECT_EQ(ErrorOf([&] { d->BeginSearch(); }), AnsiToUtf8(IB_Message(TIB_Msg::SearchNotAllowed)));
}

TEST_F(BDatasetDb, APositionOrderingReadsBackwardsBelowItsPosition) {
  auto* d = NewDataset("select ID, NAME from T");
  SetOrdering(d, "BYID=ORDER BY ID;ORDER BY ID DESC", "ID=ITEM=1;POS");
  d->Prepare();
  EXPECT_TRUE(d->OrderingRange());
  d->SetOrderingPosition("500");
  d->Open();
  EXPECT_EQ(d->RowNum(), 1);
  EXPECT_EQ(Id(d), 500);
  EXPECT_FALSE(d->GetBofFetched());
  d->SetRowNum(0);
  EXPECT_EQ(Id(d), 499);
  d->Prior();
  EXPECT_EQ(d->RowNum(), -1);
  EXPECT_EQ(Id(d), 498);
  d->SetRowNum(-2);
  EXPECT_EQ(Id(d), 497);
  d->SetRowNum(5);
  EXPECT_EQ(Id(d), 504);
  ASSERT_NE(d->ReverseDataset(), nullptr);
  EXPECT_NE(std::string(d->ReverseDataset()->SQL()->Text()).find("ID < :OLNK_ID"), std::string::npos)
      << d->ReverseDataset()->SQL()->Text();

  // From the start again: nothing lies before the first row.
  d->SetOrderingPosition("");
  EXPECT_EQ(Id(d), 1);
  EXPECT_TRUE(d->GetBofFetched());
}

// A position ordering on a NUMERIC column (stored as SMALLINT, INTEGER or BIGINT) opens,
// reads from a position both ways and reaches both ends in either direction: with no
// position its boundary is the stored integer's extreme, not a number the column cannot
// hold.
TEST_F(BDatasetDb, APositionOrderingOnAScaledColumnReadsBothWays) {
  for (const char* column : {"S", "L", "B"}) {
    for (const int32_t item : {1, -1}) {
      SCOPED_TRACE(std::string(column) + (item > 0 ? " ascending" : " descending"));
      auto* d = NewDataset(std::string("select ID, ") + column + " from T_NUM", "T_NUM.ID");
      const std::string c = column;
      SetOrdering(d, ("BY=ORDER BY " + c + ";ORDER BY " + c + " DESC").c_str(), (c + "=ITEM=1;POS").c_str(), item);
      d->Prepare();
      ASSERT_TRUE(d->OrderingRange());
      ASSERT_EQ(ErrorOf([&] { d->Open(); }), "<no error>");
      EXPECT_EQ(Id(d), item > 0 ? 1 : 300);
      ASSERT_EQ(ErrorOf([&] { d->Last(); }), "<no error>");
      EXPECT_EQ(Id(d), item > 0 ? 300 : 1);
      ASSERT_EQ(ErrorOf([&] { d->First(); }), "<no error>");
      EXPECT_EQ(Id(d), item > 0 ? 1 : 300);
      // The values are ID * 1.5: the position 150 is the row 100.
      ASSERT_EQ(ErrorOf([&] { d->SetOrderingPosition("150"); }), "<no error>");
      EXPECT_EQ(Id(d), 100);
      d->SetRowNum(0);
      EXPECT_EQ(Id(d), item > 0 ? 99 : 101);
      delete d;
    }
  }
}

TEST_F(BDatasetDb, ChangesAnnouncedByAnotherDatasetReachTheBuffer) {
  auto* writer = NewDataset("select ID, NAME from T order by ID", "T.ID");
  writer->SetRequestLive(true);
  writer->SetDMLCacheFlags(1 | 2 | 4);
  auto* reader = NewDataset("select ID, NAME from T order by ID", "T.ID");
  reader->SetDMLCacheFlags(8 | 16 | 32);
  writer->Open();
  reader->Open();
  reader->Last();
  reader->SetRowNum(3);
  ASSERT_EQ(Id(reader), 3);
  writer->SetRowNum(3);
  writer->Edit();
  writer->FieldByName("NAME")->SetAsString("new three");
  writer->Post();
  EXPECT_EQ(Name(reader->Fields()), "new three");
  writer->SetRowNum(4);
  writer->Delete();
  EXPECT_EQ(reader->BufferRowCount(), 999);
  reader->SetRowNum(4);
  EXPECT_EQ(Id(reader), 5);
}

TEST_F(BDatasetDb, ALookUpFollowsItsKeySourceAndWritesTheKeyBack) {
  auto* rows = NewDataset("select ID, M_ID, TXT from T_D order by ID", "T_D.ID");
  rows->SetRequestLive(true);
  TIB_DataSource* source = new TIB_DataSource(&form_);
  source->SetDataset(rows);
  auto* lookup = NewDataset("select ID, NAME from T_M order by ID", "T_M.ID=M_ID");
  lookup->SetKeySeeking(true);
  rows->Open();
  lookup->Open();
  lookup->SetKeySource(source);
  EXPECT_EQ(Id(lookup), 1);
  rows->SetRowNum(3);  // T_D 21, master 2
  EXPECT_EQ(Id(lookup), 2);
  EXPECT_EQ(AnsiToUtf8(lookup->FieldByName("NAME")->GetAsString()), "m2");

  // Scrolling the look-up writes its key into the key source's row, which starts an edit.
  lookup->SetRowNum(3);
  EXPECT_EQ(rows->State(), dstEdit);
  EXPECT_EQ(rows->FieldByName("M_ID")->GetAsInteger(), 3);
  rows->Cancel();
  EXPECT_EQ(rows->FieldByName("M_ID")->GetAsInteger(), 2);
}

// Editing the key source's link column moves the look-up at once, not only after the
// post; a cancel brings it back.
TEST_F(BDatasetDb, ALookUpFollowsAnEditOfItsKeySourcesLinkColumn) {
  auto* rows = NewDataset("select ID, M_ID, TXT from T_D order by ID", "T_D.ID");
  rows->SetRequestLive(true);
  TIB_DataSource* source = new TIB_DataSource(&form_);
  source->SetDataset(rows);
  auto* lookup = NewDataset("select ID, NAME from T_M order by ID", "T_M.ID=M_ID");
  rows->Open();
  lookup->Open();
  lookup->SetKeySource(source);
  EXPECT_EQ(Id(lookup), 1);
  rows->Edit();
  rows->FieldByName("M_ID")->SetAsInteger(3);
  EXPECT_EQ(Id(lookup), 3);
  EXPECT_EQ(AnsiToUtf8(lookup->FieldByName("NAME")->GetAsString()), "m3");
  rows->FieldByName("TXT")->SetAsString("x");
  EXPECT_EQ(Id(lookup), 3);
  rows->Cancel();
  EXPECT_EQ(Id(lookup), 1);
}

// A look-up with descriptive links shows its text in the calculated column of every row
// of its key source, the row the key source stands on and the rows it moves to.
TEST_F(BDatasetDb, ALookUpWritesItsDescriptionIntoTheKeySourcesCalculatedColumn) {
  auto* rows = NewDataset("select ID, M_ID, TXT from T_D order by ID", "T_D.ID");
  TStringList calc;
  calc.Add("M_NAME=VARCHAR(20)");
  rows->SetCalculatedFields(&calc);
  rows->SetCalculateAllFields(true);
  TIB_DataSource* source = new TIB_DataSource(&form_);
  source->SetDataset(rows);
  auto* lookup = NewDataset("select ID, NAME from T_M order by ID", "T_M.ID=M_ID");
  TIB_StringList desc;
  desc.SetText("NAME=M_NAME");
  lookup->SetKeyDescLinks(&desc);
  rows->Open();
  lookup->Open();
  lookup->SetKeySource(source);
  rows->SetRowNum(3);  // T_D 21, master 2
  EXPECT_EQ(AnsiToUtf8(rows->FieldByName("M_NAME")->GetAsString()), "m2");
  rows->SetRowNum(1);  // T_D 11, master 1
  EXPECT_EQ(AnsiToUtf8(rows->FieldByName("M_NAME")->GetAsString()), "m1");
  EXPECT_EQ(rows->State(), dstBrowse);

  // Calculated column by column, the key source's row takes the description when its
  // fields are recalculated.
  auto* cols = NewDataset("select ID, M_ID, TXT from T_D order by ID", "T_D.ID");
  cols->SetCalculatedFields(&calc);
  TIB_DataSource* cols_source = new TIB_DataSource(&form_);
  cols_source->SetDataset(cols);
  cols->Open();
  lookup->SetKeySource(cols_source);
  cols->SetRowNum(3);
  EXPECT_EQ(AnsiToUtf8(cols->FieldByName("M_NAME")->GetAsString()), "");
  cols->RecalculateFields();
  EXPECT_EQ(AnsiToUtf8(cols->FieldByName("M_NAME")->GetAsString()), "m2");
  EXPECT_EQ(cols->State(), dstBrowse);
}

TEST_F(MasterDetail, CachedDetailRowsFollowTheKeyOfAMasterBeingInserted) {
  detail_->SetCachedUpdates(true);
  master_->Open();
  detail_->Open();
  master_->Append();
  master_->FieldByName("ID")->SetAsInteger(10);
  detail_->Append();
  EXPECT_EQ(detail_->FieldByName("M_ID")->GetAsInteger(), 10);
  detail_->FieldByName("ID")->SetAsInteger(101);
  detail_->Post();
  master_->FieldByName("ID")->SetAsInteger(11);
  master_->FieldByName("NAME")->SetAsString("m11");
  master_->Post();
  detail_->ApplyUpdates();
  EXPECT_EQ(Read("select M_ID from T_D where ID = 101"), "11");
}

// New master rows waiting in the master's cache hand their keys only to the cached
// detail rows made for them: rows made for the previous new master, and rows of masters
// on the server, keep theirs.
TEST_F(MasterDetail, NewMastersInTheCacheKeepTheirOwnDetailRows) {
  master_->SetCachedUpdates(true);
  detail_->SetCachedUpdates(true);
  master_->Open();
  detail_->Open();
  detail_->First();  // T_D 11 of master 1
  detail_->Edit();
  detail_->FieldByName("TXT")->SetAsString("kept");
  detail_->Post();
  for (int32_t m : {10, 20}) {
    master_->Append();
    master_->FieldByName("ID")->SetAsInteger(m);
    master_->FieldByName("NAME")->SetAsString("m" + std::to_string(m));
    master_->Post();
    detail_->Append();
    detail_->FieldByName("ID")->SetAsInteger(m * 10 + 1);
    detail_->Post();
  }
  master_->ApplyUpdates();
  detail_->ApplyUpdates();
  EXPECT_EQ(Read("select M_ID || ':' || TXT from T_D where ID = 11"), "1:kept");
  EXPECT_EQ(Read("select list(ID || ':' || M_ID) from (select ID, M_ID from T_D where ID > 100 order by ID)"),
            "101:10,201:20");
}

TEST_F(MasterDetail, CachedRowsOutOfViewAreSentWithTheirOwnValues) {
  detail_->SetCachedUpdates(true);
  master_->Open();
  detail_->Open();
  detail_->Append();
  detail_->FieldByName("ID")->SetAsInteger(15);
  detail_->FieldByName("TXT")->SetAsString("new");
  detail_->Post();
  detail_->First();
  detail_->Edit();
  detail_->FieldByName("TXT")->SetAsString("changed");
  detail_->Post();
  master_->Last();  // master 3: no detail rows in view, the cached ones are kept aside
  EXPECT_EQ(detail_->BufferRowCount(), 0);
  detail_->ApplyUpdates();
  EXPECT_EQ(Read("select M_ID || ':' || TXT from T_D where ID = 15"), "1:new");
  EXPECT_EQ(Read("select TXT from T_D where ID = 11"), "changed");
  EXPECT_EQ(Read("select count(*) from T_D where ID = 0"), "0");
}

TEST_F(BDatasetDb, ACustomUpdateThatChangedNoRowIsNotApplied) {
  auto* d = NewDataset("select ID, NAME from T order by ID", "T.ID");
  d->SetRequestLive(true);
  d->SetCachedUpdates(true);
  TIB_StringList edit;
  edit.SetText("update T set NAME = :NAME where ID = :OLD_ID");
  d->SetEditSQL(&edit);
  d->Open();
  d->SetRowNum(8);
  d->Edit();
  d->FieldByName("NAME")->SetAsString("cached");
  d->Post();
  // The row goes meanwhile (in the same transaction, as another writer's change would).
  Run("delete from T where ID = 8");
  d->OnUpdateError = [](TComponent*, std::exception&, int32_t, int32_t& action) { action = nuaFail; };
  EXPECT_EQ(ErrorOf([&] { d->ApplyUpdates(); }), "Záznam nebyl nalezen, aby mohl být změněn");
  EXPECT_TRUE(d->UpdatesPending());
  EXPECT_EQ(d->NodeList()->ModifiedCount(), 1);
}

// A table without a primary key is keyed by its db-key: a bare star in the select list
// still opens, edits and keeps its rows.
TEST_F(BDatasetDb, SelectStarOnATableKeyedByItsDbKey) {
  for (const bool live : {false, true}) {
    SCOPED_TRACE(live);
    auto* d = NewDataset("select * from NOPK order by A, B", nullptr);
    d->SetRequestLive(live);
    d->Open();
    EXPECT_TRUE(d->KeyLinksByDBKey());
    EXPECT_EQ(d->FieldByName("B")->GetAsString(), "one");
    d->Last();
    EXPECT_EQ(d->RowNum(), 3);
    EXPECT_EQ(d->FieldByName("B")->GetAsString(), "two again");
    if (live) {
      d->Edit();
      d->FieldByName("B")->SetAsString("star");
      d->Post();
      EXPECT_EQ(Read("select count(*) from NOPK where B = 'star'"), "1");
      // A new row has no db-key until the server stores it: it stays in the buffer as posted.
      d->Append();
      d->FieldByName("A")->SetAsInteger(9);
      d->FieldByName("B")->SetAsString("appended");
      d->Post();
      EXPECT_EQ(Read("select count(*) from NOPK where B = 'appended'"), "1");
      EXPECT_EQ(d->BufferRowCount(), 4);
      EXPECT_EQ(d->FieldByName("B")->GetAsString(), "appended");
      tr_->Rollback();
    }
  }
}

// The record filter applies whether rows come whole or are read by key when shown.
TEST_F(BDatasetDb, TheRecordFilterHidesRowsInBothFetchModes) {
  for (const bool whole : {true, false}) {
    SCOPED_TRACE(whole);
    auto* d = NewDataset("select ID, NAME from T where ID <= 20 order by ID");
    d->SetFetchWholeRows(whole);
    d->SetOnFilterRecord([](TIB_Row* Row, bool& Accept) { Accept = Row->ColumnByName("ID")->GetAsInteger() % 2 == 0; });
    d->SetFiltered(true);
    d->Open();
    EXPECT_EQ(d->KeysOnly(), !whole);
    std::vector<int32_t> ids;
    for (d->First(); !d->Eof(); d->Next()) ids.push_back(Id(d));
    EXPECT_EQ(ids, (std::vector<int32_t>{2, 4, 6, 8, 10, 12, 14, 16, 18, 20}));
    EXPECT_EQ(d->RowNum(), 11);
    d->First();
    EXPECT_EQ(Name(d->Fields()), "Žluťák");
    // Switched off, the hidden rows show again.
    d->SetFiltered(false);
    d->First();
    EXPECT_EQ(Id(d), 1);
    d->Last();
    EXPECT_EQ(d->RowNum(), 20);
  }
}

// Read from an ordering position, the ends are the ends of the whole result: First and
// Last read again from the start or the end, whatever the position.
TEST_F(BDatasetDb, FirstAndLastFromAnOrderingPositionReachTheEndsOfTheResult) {
  struct Case {
    const char* position;
    int32_t shown;  // the row shown after opening; 0: none
  };
  for (const Case& c : {Case{"10", 10}, Case{"100", 0}}) {
    SCOPED_TRACE(c.position);
    auto* d = NewDataset("select ID, NAME from T where ID <= 20");
    SetOrdering(d, "BYID=ORDER BY ID;ORDER BY ID DESC", "ID=ITEM=1;POS");
    d->Prepare();
    d->SetOrderingPosition(c.position);
    d->Open();
    if (c.shown == 0) {
      EXPECT_TRUE(d->Eof());
    } else {
      EXPECT_EQ(Id(d), c.shown);
    }
    // Rows before the position exist: the result is not empty, and the count is the
    // whole result's.
    EXPECT_FALSE(d->ProbeIsEmpty());
    EXPECT_EQ(d->GetRecordCount(), 20);
    d->First();
    EXPECT_FALSE(d->Eof());
    EXPECT_EQ(Id(d), 1);
    d->Prior();
    EXPECT_TRUE(d->Bof());
    d->Last();
    EXPECT_FALSE(d->Eof());
    EXPECT_EQ(Id(d), 20);
    d->Prior();
    EXPECT_EQ(Id(d), 19);
    EXPECT_EQ(d->GetRecordCount(), 20);
    d->Next();
    d->Next();
    EXPECT_TRUE(d->Eof());
    EXPECT_TRUE(d->GotoEof());
    EXPECT_TRUE(d->Eof());
    EXPECT_TRUE(d->GotoBof());
    EXPECT_TRUE(d->Bof());
    d->Next();
    EXPECT_EQ(Id(d), 1);
  }
}

TEST_F(BDatasetDb, ProbeIsEmptyOnAnEmptyResult) {
  auto* d = NewDataset("select ID from EMPTY_T", "EMPTY_T.ID");
  d->Open();
  EXPECT_TRUE(d->ProbeIsEmpty());
  EXPECT_TRUE(d->Bof());
  EXPECT_TRUE(d->Eof());
  auto* e = NewDataset();
  e->Open();
  EXPECT_FALSE(e->ProbeIsEmpty());
  EXPECT_EQ(e->RowNum(), 1);
}

// A nearest locate finds the next row in the dataset's own order: read downwards, that is
// the first row at or below the value, and a later field is compared downwards too.
TEST_F(BDatasetDb, ANearestLocateFollowsADescendingOrdering) {
  struct Case {
    const char* order;
    int32_t id;
  };
  // AMOUNT is ID * 1.5: 99 belongs to row 66, 100.5 to row 67.
  for (const Case& c : {Case{"order by AMOUNT desc", 66}, Case{"order by AMOUNT", 67}}) {
    auto* d = NewDataset(std::string("select ID, NAME, GRP, AMOUNT, NOTE from T ") + c.order);
    d->Open();
    ASSERT_FALSE(d->GetEofFetched());
    EXPECT_TRUE(d->LocateRecord("AMOUNT", Variant(100.0), 0, true, true)) << c.order;
    EXPECT_EQ(Id(d), c.id) << c.order;
    // With every row read the nearest row is found as well.
    d->Last();
    d->First();
    EXPECT_TRUE(d->LocateRecord("AMOUNT", Variant(100.0), 0, true, true)) << c.order;
    EXPECT_EQ(Id(d), c.id) << c.order;
  }

  struct Condition {
    const char* order;
    const char* where;
    const char* order_by;
  };
  const Condition conditions[] = {
      {"order by GRP desc, ID", "( ( ( T.GRP < :LOC_2 ) OR ( ( T.GRP = :LOC_2 ) AND ( ( T.ID >= :LOC_0 ) ) ) ) ) ",
       "ORDER BY T.GRP DESC\r\n       , T.ID ASC"},
      {"order by GRP desc, ID desc",
       "( ( ( T.GRP < :LOC_2 ) OR ( ( T.GRP = :LOC_2 ) AND ( ( T.ID <= :LOC_0 ) ) ) ) ) ",
       "ORDER BY T.GRP DESC\r\n       , T.ID DESC"},
      // Once a field leaves the ordering, the fields after it are read upwards.
      {"order by ID desc", "( ( ( T.GRP > :LOC_2 ) OR ( ( T.GRP = :LOC_2 ) AND ( ( T.ID >= :LOC_0 ) ) ) ) ) ",
       "ORDER BY T.GRP ASC\r\n       , T.ID ASC"},
  };
  for (const Condition& c : conditions) {
    auto* d = NewDataset(std::string("select ID, NAME, GRP from T ") + c.order);
    d->Prepare();
    TIB_LocateCursor lc(nullptr, d);
    lc.SetLocateLinks("GRP;ID");
    lc.SetValues(VarArrayOf({Variant(3), Variant(13)}));
    lc.SetNearest(true);
    std::vector<AnsiString> lines;
    AnsiString order_by;
    lc.BuildCondition(lines, order_by);
    std::string text;
    for (const AnsiString& l : lines) text += std::string(l) + " ";
    EXPECT_EQ(text, c.where) << c.order;
    EXPECT_EQ(std::string(order_by), c.order_by) << c.order;
  }
}

// A case-insensitive locate searches a column with an upper-case companion through the
// companion: here it holds the name without diacritics, as a search column would.
TEST_F(BDatasetDb, ACaseInsensitiveLocateUsesTheUpperCaseCompanion) {
  auto* d = NewDataset("select ID, NAME from T_UP order by ID", "T_UP.ID");
  d->ColumnAttributes()->Add("NAME=NOCASE=NAME_UP");
  d->Open();
  ASSERT_FALSE(d->GetEofFetched());
  EXPECT_TRUE(d->LocateRecord("NAME", Variant("dvorak"), lopCaseInsensitive, true, false));
  EXPECT_EQ(Id(d), 2);
  EXPECT_EQ(Name(d->Fields()), "Dvořák");
  d->Last();
  d->First();
  EXPECT_TRUE(d->LocateRecord("NAME", Variant("dvorak"), lopCaseInsensitive, true, false));
  EXPECT_EQ(Id(d), 2);
  // Without the companion the column itself is upper-cased.
  auto* e = NewDataset("select ID, NAME from T_UP order by ID", "T_UP.ID");
  e->Open();
  EXPECT_TRUE(e->LocateRecord("NAME", Variant("eVA"), lopCaseInsensitive, true, false));
  EXPECT_EQ(Id(e), 3);
}

// A look-up overtaken by a newer one (started here by a message delivered while the
// older one reads rows) gives up and leaves the row where the newer one put it.
TEST_F(BDatasetDb, ANewerLookupAbandonsAnOlderOne) {
  auto* d = NewDataset();
  d->Open();
  ASSERT_FALSE(d->GetEofFetched());
  bool newer_found = false;
  TMessageWindow window([&](TMessage&) {
    newer_found = d->LocateRecord("ID", Variant(3), 0, true, false);
  });
  PostMessage(window.Handle(), WM_USER, 0, 0);
  EXPECT_FALSE(d->LocateRecord("ID", Variant(900), 0, true, false));
  EXPECT_TRUE(newer_found);
  EXPECT_EQ(d->RowNum(), 3);
  EXPECT_EQ(Id(d), 3);
  // Nothing was left behind: the next look-up runs to its end.
  EXPECT_TRUE(d->LocateRecord("ID", Variant(900), 0, true, false));
  EXPECT_EQ(Id(d), 900);
}


// The answers of the update handlers: a change left at uaFail without an error stays
// pending and counted; uaRetry sends it again; uaSkip leaves it uncounted until
// CommitUpdates counts it again.
TEST_F(BDatasetDb, UpdateHandlerAnswersDecideWhatStaysPending) {
  auto* d = NewDataset();
  d->SetRequestLive(true);
  d->SetCachedUpdates(true);
  d->Open();
  for (const char* name : {"a", "b"}) {
    d->Edit();
    d->FieldByName("NAME")->SetAsString(name);
    d->Post();
    d->Next();
  }
  std::vector<std::string> calls;
  d->OnUpdateRecord = [&](TIB_BDataset* D, int32_t, int32_t&) { calls.push_back(Name(D->Fields())); };
  d->ApplyUpdates();
  EXPECT_EQ(calls, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(d->NodeList()->ModifiedCount(), 2);
  EXPECT_TRUE(d->UpdatesPending());

  // The first row fails once and is retried; the second fails and is skipped.
  calls.clear();
  int failures = 0;
  d->OnUpdateRecord = [&](TIB_BDataset* D, int32_t, int32_t& Action) {
    calls.push_back(Name(D->Fields()));
    if (Name(D->Fields()) == "b" || failures++ == 0) throw Exception("refused");
    Action = nuaApplied;
  };
  d->OnUpdateError = [&](TComponent*, std::exception&, int32_t, int32_t& Action) {
    Action = calls.back() == "a" ? nuaRetry : nuaSkip;
  };
  d->ApplyUpdates();
  EXPECT_EQ(calls, (std::vector<std::string>{"a", "a", "b"}));
  EXPECT_EQ(d->NodeList()->ModifiedCount(), 0);
  d->CommitUpdates();
  EXPECT_EQ(d->NodeList()->ModifiedCount(), 1);
  EXPECT_TRUE(d->UpdatesPending());
  d->CancelUpdates();
  EXPECT_FALSE(d->UpdatesPending());
}

// Next at the end and Prior at the start are refused with their messages; a forward-only
// cursor refuses to move back.
TEST_F(BDatasetDb, MovingPastTheEndsIsRefused) {
  auto* d = NewDataset("select ID, NAME from T2 order by ID", "T2.ID");
  d->Open();
  EXPECT_EQ(ErrorOf([&] { d->Prior(); }), "<no error>");
  EXPECT_TRUE(d->Bof());
  EXPECT_EQ(ErrorOf([&] { d->Prior(); }), "Na začátku datasetu");
  d->Last();
  d->Next();
  EXPECT_TRUE(d->Eof());
  EXPECT_EQ(ErrorOf([&] { d->Next(); }), "Na konci datasetu");
  TIB_Cursor c(nullptr);
  c.SetIB_Connection(conn_);
  c.SetIB_Transaction(tr_);
  c.SQL()->SetText("select ID from T2");
  c.Open();
  EXPECT_EQ(ErrorOf([&] { c.MoveBy(-1); }), "IB_CURSOR je jednosměrný");
}


// A detail row being inserted under a master row being inserted takes the master's key at
// once, also when it changes; posting the detail posts the master first.
TEST_F(MasterDetail, ADetailInsertFollowsAMasterBeingInserted) {
  master_->Open();
  detail_->Open();
  master_->Append();
  master_->FieldByName("ID")->SetAsInteger(7);
  detail_->Append();
  EXPECT_EQ(detail_->FieldByName("M_ID")->GetAsInteger(), 7);
  master_->FieldByName("ID")->SetAsInteger(8);
  EXPECT_EQ(detail_->State(), dstInsert);
  EXPECT_EQ(detail_->FieldByName("M_ID")->GetAsInteger(), 8);
  detail_->FieldByName("ID")->SetAsInteger(81);
  detail_->Post();
  EXPECT_EQ(Read("select M_ID from T_D where ID = 81"), "8");
  EXPECT_EQ(Read("select count(*) from T_M where ID = 8"), "1");
}

// Searching a detail together with its master: the master enters search mode with it, and
// executing the master's search executes the detail's and opens the detail again.
TEST_F(MasterDetail, ADetailSearchingWithItsMasterSearchesAndReopensWithIt) {
  detail_->SetMasterSearch(true);
  detail_->SetMasterSearchFlags({msfOpenMasterOnOpen, msfSearchMasterOnSearch, msfSearchAppliesToMasterOnly});
  master_->Open();
  detail_->Open();
  detail_->BeginSearch();
  EXPECT_EQ(detail_->State(), dstSearch);
  EXPECT_EQ(master_->State(), dstSearch);
  master_->Post();
  EXPECT_EQ(master_->State(), dstBrowse);
  EXPECT_TRUE(detail_->Active());
  EXPECT_EQ(detail_->State(), dstBrowse);
  EXPECT_EQ(DetailIds(), (std::vector<int32_t>{11, 12}));
}


// A row posted in a look-up is the look-up's row: its key goes into the key source's row
// at once, as after a scroll.
TEST_F(BDatasetDb, ARowPostedInALookUpWritesItsKeyBack) {
  auto* rows = NewDataset("select ID, M_ID, TXT from T_D order by ID", "T_D.ID");
  rows->SetRequestLive(true);
  TIB_DataSource* source = new TIB_DataSource(&form_);
  source->SetDataset(rows);
  auto* lookup = NewDataset("select ID, NAME from T_M order by ID", "T_M.ID=M_ID");
  lookup->SetRequestLive(true);
  rows->Open();
  lookup->Open();
  lookup->SetKeySource(source);
  EXPECT_EQ(Id(lookup), 1);
  lookup->Append();
  lookup->FieldByName("ID")->SetAsInteger(9);
  lookup->FieldByName("NAME")->SetAsString("m9");
  EXPECT_EQ(rows->State(), dstBrowse);
  lookup->Post();
  EXPECT_EQ(Read("select NAME from T_M where ID = 9"), "m9");
  EXPECT_EQ(rows->State(), dstEdit);
  EXPECT_EQ(rows->FieldByName("M_ID")->GetAsInteger(), 9);
  rows->Cancel();
}


// A look-up opened while its key source stands on a row opens on that row's key.
TEST_F(BDatasetDb, ALookUpOpensOnItsKeySourcesRow) {
  auto* rows = NewDataset("select ID, M_ID, TXT from T_D order by ID", "T_D.ID");
  TIB_DataSource* source = new TIB_DataSource(&form_);
  source->SetDataset(rows);
  auto* lookup = NewDataset("select ID, NAME from T_M order by ID", "T_M.ID=M_ID");
  lookup->SetKeySource(source);
  rows->Open();
  rows->SetRowNum(3);  // T_D 21, master 2
  lookup->Open();
  EXPECT_EQ(Id(lookup), 2);
  EXPECT_EQ(rows->State(), dstBrowse);
  lookup->Close();
  rows->SetRowNum(1);  // T_D 11, master 1
  lookup->Open();
  EXPECT_EQ(Id(lookup), 1);
}


// Refreshing by row number: a row number past the new end shows the last row; a look-up
// that seeks its key source's key returns to the same key, wherever its row went.
TEST_F(BDatasetDb, RefreshByRowNumberEndsOnTheLastRowAndALookUpKeepsItsKey) {
  auto* d = NewDataset("select ID, NAME from T2 order by ID", "T2.ID");
  ASSERT_EQ(d->RefreshAction(), raKeepRowNum);
  d->Open();
  d->Last();
  const int32_t last = d->RowNum();
  d->Prior();
  const int32_t before_last = Id(d);
  d->Last();
  TIB_DSQL sql(nullptr);
  sql.SetIB_Connection(conn_);
  sql.SetIB_Transaction(tr_);
  sql.SQL()->SetText(CZ("delete from T2 where ID = " + std::to_string(Id(d))));
  sql.Execute();
  d->Refresh();
  EXPECT_FALSE(d->Eof());
  EXPECT_EQ(d->RowNum(), last - 1);
  EXPECT_EQ(Id(d), before_last);

  auto* rows = NewDataset("select ID, M_ID, TXT from T_D order by ID", "T_D.ID");
  TIB_DataSource* source = new TIB_DataSource(&form_);
  source->SetDataset(rows);
  auto* lookup = NewDataset("select ID, NAME from T_M order by ID", "T_M.ID=M_ID");
  lookup->SetKeySource(source);
  rows->Open();
  rows->SetRowNum(3);  // T_D 21, master 2
  lookup->Open();
  ASSERT_EQ(Id(lookup), 2);
  sql.SQL()->SetText("insert into T_M values (0, 'm0')");
  sql.Execute();
  lookup->Refresh();
  EXPECT_EQ(Id(lookup), 2);
  EXPECT_EQ(lookup->RowNum(), 3);
  sql.SetIB_Transaction(nullptr);
}


// A look-up whose key source may not change cannot be scrolled: the move is refused
// before anything moves.
TEST_F(BDatasetDb, ALookUpOfAKeySourceThatCannotChangeDoesNotScroll) {
  auto* rows = NewDataset("select ID, M_ID, TXT from T_D order by ID", "T_D.ID");
  TIB_DataSource* source = new TIB_DataSource(&form_);
  source->SetDataset(rows);
  auto* lookup = NewDataset("select ID, NAME from T_M order by ID", "T_M.ID=M_ID");
  lookup->SetKeySource(source);
  rows->Open();
  lookup->Open();
  ASSERT_EQ(Id(lookup), 1);
  EXPECT_FALSE(lookup->GetCanScroll());
  EXPECT_EQ(ErrorOf([&] { lookup->Next(); }), AnsiToUtf8(IB_Message(TIB_Msg::DatasetCannotScroll)));
  EXPECT_EQ(Id(lookup), 1);
  EXPECT_EQ(rows->State(), dstBrowse);
  // The key source still moves the look-up.
  rows->SetRowNum(3);
  EXPECT_EQ(Id(lookup), 2);
  // A source that may change lets it scroll.
  rows->Close();
  rows->SetRequestLive(true);
  rows->Open();
  EXPECT_TRUE(lookup->GetCanScroll());
}

// The session timer ends an idle read-committed transaction that has grown old (so that
// the server's oldest active transaction can advance) by committing it and starting
// again. A closing dataset that holds more rows than the timer fetches stays open
// through that commit: it is refreshed and stands on its row again.
TEST_F(BDatasetDb, ARestartForTheOldestActiveTransactionKeepsAClosingDatasetOnItsRow) {
  TDateTime now = EncodeDate(2026, 3, 1);
  SetNowSource([&now] { return now; });
  struct ClockBack {
    ~ClockBack() { SetNowSource({}); }
  } clock_back;
  tr_->TimeoutProps()->AttemptMaxRows = 20;
  int commits = 0;
  tr_->AfterCommit = [&](TIB_Transaction*) { ++commits; };
  auto* d = NewDataset();
  d->SetCommitAction(caClose);
  d->SetRefreshAction(raKeepRowNum);
  d->Open();
  d->SetRowNum(30);
  ASSERT_EQ(Id(d), 30);
  ASSERT_FALSE(d->GetEofFetched());
  now += 1201 / 88400.0;  // past the first Attempt age (1200 units)
  bool done = true, waiting = false, terminate = false;
  tr_->DoSessionTimer(done, waiting, terminate);
  EXPECT_EQ(commits, 1);
  EXPECT_TRUE(d->Active());
  EXPECT_EQ(d->RowNum(), 30);
  EXPECT_EQ(Id(d), 30);
}

// A refresh that comes while a locate reads rows (here from the progress callback) only
// opens the cursor again: the locate reads on from it and still finds its row, instead
// of being aborted.
TEST_F(BDatasetDb, ARefreshDuringALocateLetsTheLocateFinishOnItsRow) {
  auto* d = NewDataset();
  d->Open();
  ASSERT_EQ(Id(d), 1);
  int refreshes = 0;
  d->OnCallback = [&](TIB_Dataset* ds, TIB_CallbackStatus Status, int32_t, bool&) {
    if (Status == csInit && refreshes++ == 0) ds->Refresh();
  };
  EXPECT_TRUE(d->LocateRecord("ID", Variant(900), 0, true, false));
  EXPECT_EQ(refreshes, 1);
  EXPECT_TRUE(d->Active());
  EXPECT_EQ(Id(d), 900);
  EXPECT_EQ(d->RowNum(), 900);
}

// Counts the client library's statement preparation calls while it lives.
using PrepareCount = ClientCallCount<&TIB_ClientCallTable::isc_dsql_prepare>;

// A search by a parameter opened again for every row, each found row edited: every row
// is written through the UPDATE the dataset prepared for the first one.
TEST_F(BDatasetDb, AReopenedSearchWritesThroughTheUpdateItPreparedOnce) {
  auto* d = NewDataset("select ID, NAME from T2 where ID = :ID", "T2.ID");
  d->SetRequestLive(true);
  const auto rename = [&](int id, const std::string& name) {
    d->Close();
    d->ParamByName("ID")->SetAsInteger(id);
    d->Open();
    ASSERT_EQ(Id(d), id);
    d->Edit();
    d->FieldByName("NAME")->SetAsString(CZ(name));
    d->Post();
  };
  rename(1, "první");
  {
    PrepareCount prepares;
    rename(2, "druhá");
    rename(1, "třetí");
    EXPECT_EQ(prepares.Calls(), 0);
  }
  EXPECT_EQ(Read("select NAME from T2 where ID = 1"), "třetí");
  EXPECT_EQ(Read("select NAME from T2 where ID = 2"), "druhá");
}

// A dataset given another transaction between two opens writes in that one.
TEST_F(BDatasetDb, AReopenedSearchWritesInTheTransactionItHasNow) {
  auto* d = NewDataset("select ID, NAME from T2 where ID = :ID", "T2.ID");
  d->SetRequestLive(true);
  d->ParamByName("ID")->SetAsInteger(1);
  d->Open();
  d->Edit();
  d->FieldByName("NAME")->SetAsString(CZ("první"));
  d->Post();
  d->Close();

  auto* second = new TIB_Transaction(&form_);
  second->SetIB_Connection(conn_);
  d->SetIB_Transaction(second);
  d->ParamByName("ID")->SetAsInteger(2);
  d->Open();
  d->Edit();
  d->FieldByName("NAME")->SetAsString(CZ("druhá"));
  d->Post();
  d->Close();
  TIB_DSQL probe(nullptr);
  probe.SetIB_Connection(conn_);
  probe.SetIB_Transaction(second);
  probe.SQL()->SetText("select NAME from T2 where ID = 2");
  probe.Execute();
  ASSERT_TRUE(probe.Active());
  EXPECT_EQ(AnsiToUtf8(probe.Fields()->GetColumn(0)->GetAsString()), "druhá");
  probe.SetIB_Transaction(nullptr);
  second->Rollback();
}


// Read from an ordering position, the rows before it come backwards through a second
// SELECT: the record filter sees them as it sees the rows read forwards, and a count that
// needs every row reads both ways, so that it is the whole result's.
TEST_F(BDatasetDb, RowsBeforeAnOrderingPositionAreFilteredAndCounted) {
  struct Case {
    const char* filter;  // server filter; empty: the record filter keeps even IDs
    int32_t count;
    int32_t before;      // the row read first backwards (row 0) and the one before it
    int32_t before_that;
  };
  for (const Case& c : {Case{"", 10, 8, 6}, Case{"ID > 4", 16, 9, 8}}) {
    SCOPED_TRACE(c.filter);
    auto* d = NewDataset("select ID, NAME from T where ID <= 20");
    SetOrdering(d, "BYID=ORDER BY ID;ORDER BY ID DESC", "ID=ITEM=1;POS");
    if (*c.filter == 0) {
      d->SetOnFilterRecord([](TIB_Row* r, bool& Accept) { Accept = r->ColumnByName("ID")->GetAsInteger() % 2 == 0; });
    } else {
      d->SetFilter(c.filter);
    }
    d->SetFiltered(true);
    d->Prepare();
    d->SetOrderingPosition("10");
    d->Open();
    EXPECT_EQ(Id(d), 10);
    d->SetRowNum(0);
    EXPECT_EQ(Id(d), c.before);
    d->Prior();
    EXPECT_EQ(Id(d), c.before_that);
    EXPECT_EQ(d->GetRecordCount(), c.count);
    EXPECT_TRUE(d->GetBofFetched());
    EXPECT_EQ(d->BufferRowCount(), c.count);
  }
}

// A bookmark that leads nowhere re-opens the dataset where reading last started: a look-up
// then returns to its key source's row, and a dataset last read from its end goes there.
TEST_F(BDatasetDb, AnEmptyOrLostBookmarkReturnsToWhereReadingStarted) {
  auto* rows = NewDataset("select ID, M_ID, TXT from T_D order by ID", "T_D.ID");
  rows->SetRequestLive(true);  // so that the look-up may scroll
  TIB_DataSource* source = new TIB_DataSource(&form_);
  source->SetDataset(rows);
  auto* lookup = NewDataset("select ID, NAME from T_M where ID < 3 order by ID", "T_M.ID=M_ID");
  lookup->SetKeySeeking(true);
  lookup->SetKeySource(source);
  auto* all = NewDataset("select ID, NAME from T_M order by ID", "T_M.ID");
  rows->Open();
  rows->SetRowNum(3);  // T_D 21, master 2
  lookup->Open();
  all->Open();
  all->SetRowNum(3);
  const AnsiString not_in_lookup = all->GetBookmark();  // T_M 3, outside the look-up's rows
  ASSERT_EQ(Id(lookup), 2);
  for (const AnsiString& bookmark : {AnsiString(), not_in_lookup}) {
    SCOPED_TRACE(bookmark);
    lookup->SetBookmark(bookmark);
    EXPECT_FALSE(lookup->Bof());
    EXPECT_EQ(Id(lookup), 2);
    EXPECT_EQ(rows->State(), dstBrowse);
    EXPECT_EQ(rows->FieldByName("M_ID")->GetAsInteger(), 2);
  }

  auto* d = NewDataset("select ID, NAME from T where ID <= 20");
  SetOrdering(d, "BYID=ORDER BY ID;ORDER BY ID DESC", "ID=ITEM=1;POS");
  d->Prepare();
  d->SetOrderingPosition("10");
  d->Open();
  d->SetBookmark("");
  EXPECT_TRUE(d->Bof()) << "reading from a position starts again from the start";
  d->Last();
  ASSERT_EQ(Id(d), 20);
  d->SetBookmark("");
  EXPECT_TRUE(d->Eof()) << "reading from the end starts again from the end";
  d->Prior();
  EXPECT_EQ(Id(d), 20);
}


// A row that leaves the buffer before the rest of the result is read gives its place to
// the next row of the result, as it does once every row is read: whether it was deleted,
// edited out of the selection and read again, or deleted through another dataset.
TEST_F(BDatasetDb, ARowLeavingBeforeTheResultIsReadGivesItsPlaceToTheNextRow) {
  enum Way { kDelete, kEditedOut, kDeletedElsewhere };
  for (Way way : {kDelete, kEditedOut, kDeletedElsewhere}) {
    SCOPED_TRACE(way);
    auto* d = NewDataset("select ID, NAME, GRP from T_SYNC where GRP = 1 order by ID", "T_SYNC.ID");
    d->SetRequestLive(true);
    d->SetBufferSynchroFlags(TIB_BufferSynchroFlags{bsAfterEdit});
    d->SetDMLCacheFlags(8 | 16 | 32);
    d->Open();
    d->SetRowNum(2);
    ASSERT_EQ(Id(d), 2);
    ASSERT_FALSE(d->GetEofFetched());
    if (way == kDelete) {
      d->Delete();
    } else if (way == kEditedOut) {
      d->Edit();
      d->FieldByName("GRP")->SetAsInteger(2);
      d->Post();
    } else {
      auto* writer = NewDataset("select ID, NAME, GRP from T_SYNC order by ID", "T_SYNC.ID");
      writer->SetRequestLive(true);
      writer->SetDMLCacheFlags(1 | 2 | 4);
      writer->Open();
      writer->SetRowNum(2);
      writer->Delete();
    }
    EXPECT_EQ(d->RowNum(), 2);
    EXPECT_EQ(Id(d), 3);
    d->Prior();
    EXPECT_EQ(Id(d), 1);
    d->Last();
    EXPECT_EQ(d->RowNum(), 9);
    tr_->Rollback();
  }
}


// Finding through the filter cursor while reading from an ordering position: the cursor
// holds the keys of every matching row, also those before the position, and the search
// reaches them, forwards from the start and backwards past the position.
TEST_F(BDatasetDb, FindingFromAnOrderingPositionReachesRowsBeforeIt) {
  auto* d = NewDataset("select ID, NAME, GRP from T_SYNC where ID > :LOW", "T_SYNC.ID");
  SetOrdering(d, "BYID=ORDER BY ID;ORDER BY ID DESC", "ID=ITEM=1;POS");
  d->SetFilter("ID < 4 or ID = 7");
  d->Prepare();
  d->ParamByName("LOW")->SetAsInteger(1);
  d->SetOrderingPosition("5");
  d->Open();
  ASSERT_EQ(Id(d), 5);
  std::vector<int32_t> forwards, backwards;
  for (bool more = d->FindRecord(true, true); more; more = d->FindRecord(false, true)) forwards.push_back(Id(d));
  EXPECT_EQ(forwards, (std::vector<int32_t>{2, 3, 7}));
  EXPECT_EQ(Id(d), 7) << "no further match leaves the row";
  d->SetOrderingPosition("5");
  ASSERT_EQ(Id(d), 5);
  for (bool more = d->FindRecord(false, false); more; more = d->FindRecord(false, false)) backwards.push_back(Id(d));
  EXPECT_EQ(backwards, (std::vector<int32_t>{3, 2}));
  EXPECT_TRUE(d->FindRecord(true, false));
  EXPECT_EQ(Id(d), 7);
}


// Read from an ordering position, the first row read is where the position put it; a
// partial locate that matches it asks the server whether a row before the position
// matches first, and the dataset then reads from that row's position.
TEST_F(BDatasetDb, APartialLocateFromAnOrderingPositionFindsTheFirstMatchOfTheOrder) {
  auto* d = NewDataset("select ID, NAME, GRP from T_SYNC", "T_SYNC.ID");
  SetOrdering(d, "BYNAME=ORDER BY NAME;ORDER BY NAME DESC", "NAME=ITEM=1;POS");
  d->Prepare();
  struct Case {
    const char* position;
    const char* text;
    int32_t id;
  };
  // In NAME order: S1, S10, S2, ..., S9.
  for (const Case& c : {Case{"S5", "S", 1}, Case{"S10", "S1", 1}, Case{"S5", "S5", 5}, Case{"S3", "S7", 7}}) {
    SCOPED_TRACE(std::string(c.position) + " " + c.text);
    d->SetOrderingPosition(c.position);
    if (!d->Active()) d->Open();
    ASSERT_FALSE(d->GetBofFetched());
    EXPECT_TRUE(d->LocateRecord("NAME", Variant(c.text), lopPartialKey, true, false));
    EXPECT_EQ(Id(d), c.id);
  }
}

// A position in an ordering that ignores case is compared upper-cased, as the ordering
// compares its column.
TEST_F(BDatasetDb, APositionInACaseInsensitiveOrderingIgnoresCase) {
  auto* d = NewDataset("select ID, NAME, GRP from T_SYNC", "T_SYNC.ID");
  SetOrdering(d, "BYNAME=ORDER BY UPPER(NAME);ORDER BY UPPER(NAME) DESC", "NAME=ITEM=1;POS;NOCASE");
  d->Prepare();
  d->SetOrderingPosition("s5");
  d->Open();
  ASSERT_FALSE(d->Eof());
  EXPECT_EQ(Id(d), 5);
  d->Prior();
  EXPECT_EQ(Id(d), 4);
  // A boundary padded with the highest character stands for the text it pads.
  d->SetOrderingPosition(AnsiString("S5") + '\xff');
  EXPECT_EQ(Id(d), 5);
}


// Last reads a dataset with an ordering range from its end; closed and opened again, the
// dataset reads from the start, and a refresh returns to the row it stood on.
TEST_F(BDatasetDb, ADatasetLastReadFromItsEndOpensAgainAtTheStart) {
  auto* d = NewDataset("select ID, NAME, GRP from T_SYNC", "T_SYNC.ID");
  SetOrdering(d, "BYID=ORDER BY ID;ORDER BY ID DESC", "ID=ITEM=1;POS");
  d->Open();
  d->Last();
  ASSERT_EQ(Id(d), 10);
  d->Close();
  d->Open();
  EXPECT_FALSE(d->Eof());
  EXPECT_EQ(Id(d), 1);
  // Refreshed, it stands on its row again, read from that row's position; opened anew,
  // it reads from the start.
  d->Last();
  d->Prior();
  d->Refresh();
  EXPECT_EQ(Id(d), 9);
  d->Close();
  d->Open();
  EXPECT_EQ(Id(d), 1);
  EXPECT_EQ(d->GetRecordCount(), 10);
  // A position the program set stays.
  d->SetOrderingPosition("4");
  d->Close();
  d->Open();
  EXPECT_EQ(Id(d), 4);
}

// Making a range of rows hold their data reads the rows of the range that lie before an
// ordering position too.
TEST_F(BDatasetDb, RefreshingKeysOfARangeReadsRowsBeforeAnOrderingPosition) {
  auto* d = NewDataset("select ID, NAME, GRP from T_SYNC", "T_SYNC.ID");
  SetOrdering(d, "BYID=ORDER BY ID;ORDER BY ID DESC", "ID=ITEM=1;POS");
  d->Prepare();
  d->SetOrderingPosition("6");
  d->Open();
  ASSERT_EQ(d->GetBofRowNum(), 0);
  EXPECT_TRUE(d->SysRefreshKeys(-2, 2));
  EXPECT_EQ(d->GetBofRowNum(), -3);
  EXPECT_EQ(d->BufferRowCount(), 5);
  EXPECT_EQ(d->RowNum(), 1);
  EXPECT_EQ(Id(d), 6);
}


// Before an edit the row is read again from the server when bsBeforeEdit asks for it or
// the edit is not a searched one: the edit starts from the row as it is now, and a row
// another attachment deleted cannot be edited.
TEST_F(BDatasetDb, ARowIsReadAgainBeforeAnEditThatAsksForIt) {
  enum Way { kBeforeEditFlag, kNotSearched };
  for (Way way : {kBeforeEditFlag, kNotSearched}) {
    SCOPED_TRACE(way);
    auto* d = NewDataset("select ID, NAME, GRP from T_SYNC order by ID", "T_SYNC.ID");
    d->SetRequestLive(true);
    if (way == kBeforeEditFlag) {
      d->SetBufferSynchroFlags(TIB_BufferSynchroFlags{bsBeforeEdit});
    } else {
      d->SetSearchedEdits(false);
      d->EditSQL()->SetText("update T_SYNC set NAME = :NAME where ID = :OLD_ID");
    }
    tr_->SetIsolation(tiCommitted);
    d->Open();
    d->SetRowNum(3);
    ExecElsewhere("update T_SYNC set NAME = 'changed' where ID = 3");
    d->Edit();
    EXPECT_EQ(Name(d->Fields()), "changed");
    d->Cancel();
    ExecElsewhere("update T_SYNC set NAME = 'S3' where ID = 3");
    d->SetRowNum(4);
    ExecElsewhere("delete from T_SYNC where ID = 4");
    EXPECT_EQ(ErrorOf([&] { d->Edit(); }), AnsiToUtf8(IB_Message(TIB_Msg::UnableToEditRow)));
    EXPECT_EQ(d->State(), dstBrowse);
    ExecElsewhere("insert into T_SYNC values (4, 'S4', 1)");
    tr_->Rollback();
  }
}

// A row that leaves the view (a cached deletion, or a posted edit the record filter now
// rejects) gives its place to the next row, also when that row has not been read yet:
// the dataset reads on instead of falling back to the row before or showing no row.
TEST_F(BDatasetDb, ARowLeavingTheViewGivesWayToTheNextRowNotReadYet) {
  struct Case {
    const char* what;
    int32_t row;      // the row that leaves, counted from 1
    bool by_filter;   // rejected by the record filter after an edit, else deleted in the cache
  };
  for (const Case& c : {Case{"first row deleted", 1, false}, Case{"second row deleted", 2, false},
                        Case{"first row filtered out", 1, true}}) {
    SCOPED_TRACE(c.what);
    auto* d = NewDataset("select ID, NAME from T where ID <= 10 order by ID");
    d->SetRequestLive(true);
    d->SetCachedUpdates(true);
    d->SetOnFilterRecord([](TIB_Row* Row, bool& Accept) { Accept = Name(Row) != "gone"; });
    d->SetFiltered(true);
    d->Open();
    d->MoveBy(c.row - 1);
    ASSERT_EQ(Id(d), c.row);
    if (c.by_filter) {
      d->Edit();
      d->FieldByName("NAME")->SetAsString("gone");
      d->Post();
    } else {
      d->Delete();
    }
    EXPECT_FALSE(d->Eof());
    EXPECT_EQ(Id(d), c.row + 1);
    EXPECT_EQ(d->RowNum(), c.row);
    std::vector<int32_t> ids;
    for (d->First(); !d->Eof(); d->Next()) ids.push_back(Id(d));
    EXPECT_EQ(ids.size(), 9u);
    delete d;
  }
}

// A locate of rows not read yet runs on the server over every locate field at once: each
// field's condition (a value, a null, a partial or case-insensitive text) must hold.
TEST_F(BDatasetDb, AServerLocateOverSeveralFieldsMatchesThemAll) {
  struct Case {
    const char* fields;
    Variant values;
    uint8_t options;
    int32_t id;
  };
  const std::vector<Case> cases = {
      {"GRP;AMOUNT", VarArrayOf({Variant(2), Variant(18.0)}), 0, 12},
      {"GRP;NAME", VarArrayOf({Variant(5), Variant::MakeNull()}), 0, 5},
      {"GRP;NAME", VarArrayOf({Variant(7), Variant("sme")}), lopCaseInsensitive | lopPartialKey, 7},
      {"NAME;GRP;AMOUNT", VarArrayOf({Variant("Row 400"), Variant(0), Variant(600.0)}), 0, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    auto* d = NewDataset();
    d->Open();
    EXPECT_EQ(ErrorOf([&] { EXPECT_TRUE(d->LocateRecord(c.fields, c.values, c.options, true, false)); }),
              "<no error>");
    EXPECT_EQ(Id(d), c.id);
    EXPECT_FALSE(d->GetEofFetched());
    // A combination no row has is not found, and the dataset stays on its row.
    d->First();
    Variant other = c.values;
    other.PutElement({1}, Variant(9));
    EXPECT_FALSE(d->LocateRecord(c.fields, other, c.options, true, false));
    EXPECT_EQ(Id(d), 1);
    delete d;
  }
}

// A locate the buffer cannot answer goes to the server with the column as the query
// writes it: an expression column by its expression (a column read through a sub-select
// by the sub-select), never by the name the server describes it with.
TEST_F(BDatasetDb, AServerLocateOnAComputedColumnComparesItsExpression) {
  struct Case {
    const char* sql;
    const char* key;
    const char* field;
    Variant value;
    int32_t id;
  };
  const std::vector<Case> cases = {
      {"select ID, NAME, ID * 3 as I3 from T order by ID", "T.ID", "I3", Variant(2400), 800},
      {"select ID, NAME, ID * 3 I3 from T order by ID", "T.ID", "I3", Variant(2400), 800},
      {"select ID, NAME, upper(NAME) as UN from T order by ID", "T.ID", "UN", Variant("ROW 800"), 800},
      {"select a.ID, a.NAME, (select b.NAME from T2 b where b.ID = a.GRP) as N2 from T a order by a.ID", "A.ID",
       "N2", Variant("R9"), 9},
      // A join: its columns are written with their relation's alias.
      {"select a.ID, b.NAME from T a join T2 b on b.ID = a.GRP order by a.ID", "A.ID", "NAME", Variant("R9"), 9},
  };
  for (const Case& c : cases) {
    for (const bool nearest : {false, true}) {
      SCOPED_TRACE(std::string(c.sql) + (nearest ? " nearest" : ""));
      auto* d = NewDataset(c.sql, c.key);
      d->Open();
      EXPECT_EQ(ErrorOf([&] { EXPECT_TRUE(d->LocateRecord(c.field, c.value, 0, true, nearest)); }), "<no error>");
      EXPECT_EQ(Id(d), c.id);
      delete d;
    }
  }
  // The nearest row follows the dataset's own order of the expression, here downwards.
  auto* d = NewDataset("select ID, NAME, ID * 3 as I3 from T order by ID * 3 desc");
  d->Open();
  EXPECT_TRUE(d->LocateRecord("I3", Variant(2401), 0, true, true));
  EXPECT_EQ(Id(d), 800);
}

// A freed dataset's nodes and row buffers wait for the next dataset of the thread only
// while one is left to take them: a program that frees its last dataset (a data module
// closed at the end of its run) gets their memory back rather than keeping megabytes of
// small pieces between which every later allocation has to search.
TEST_F(BDatasetDb, AFreedDatasetsRowsAreKeptWhileAnotherDatasetIsLeftAndGoWithTheLast) {
  constexpr size_t kMiB = size_t{1} << 20;
  const size_t before = LiveHeapBytes();
  auto* keeper = NewDataset("select ID from T2 order by ID", "T2.ID");
  keeper->Open();
  // Some 10,000 rows of some 450 bytes each (the suite's other tests may have taken a few).
  auto* d = NewDataset(
      "select a.ID, b.ID, cast(lpad(a.NAME || ' ' || b.NAME, 400, '.') as varchar(400)) from T a, T2 b order by a.ID, b.ID", nullptr);
  d->Open();
  d->Last();
  const size_t open = LiveHeapBytes();
  ASSERT_GT(open, before + 4 * kMiB);
  delete d;
  // Kept for the datasets still open on the thread: the next one takes them.
  EXPECT_GT(LiveHeapBytes(), before + 4 * kMiB);
  delete keeper;
  EXPECT_LT(LiveHeapBytes(), before + kMiB);
}

}  // namespace
}  // namespace pelvar::test
