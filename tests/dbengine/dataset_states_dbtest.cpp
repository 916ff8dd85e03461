// The dataset's states, events and links against real Firebird 3 (embedded): what a
// preparation does to the searching link's parameter and the ordering, and what opening a
// look-up does to its key source's row.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine_db_fixture.h"
#include "dbclient/IB_Constants.h"
#include "dbengine/IB_Components_bdataset.h"
#include "dbengine/IB_Components_dataset.h"
#include "dbengine/IB_Components_datasource.h"
#include "dbengine/IB_Components_updatesql.h"
#include "platform/application.h"
#include "platform/dialogs.h"
#include "platform/sysutils.h"

namespace pelvar::test {
namespace dataset_states_dbtest {

class RecordingLink : public TIB_StatementLink {
 public:
  explicit RecordingLink(TComponent* Owner) : TIB_StatementLink(Owner) {}
  void ProcessEvent(uint8_t Code, intptr_t Argument) override {
    codes.push_back(Code);
    arguments.push_back(Argument);
    TIB_StatementLink::ProcessEvent(Code, Argument);
  }
  std::vector<int> codes;
  std::vector<intptr_t> arguments;
};

template <typename E>
std::string Raised(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return AnsiToUtf8(e.Message());
  }
  return "(nothing raised)";
}

class DatasetStatesDb : public EngineDbTest {
 protected:
  static void SetUpTestSuite() {
    MakeDatabase("states.fdb",
        "create table M (ID integer not null primary key, NAME varchar(20));\n"
        "create table D (ID integer not null primary key, M_ID integer not null, TXT varchar(20),\n"
        "  NOTE varchar(10) default 'dflt', UP computed by (upper(TXT)));\n"
        "create generator GEN_D;\n"
        "set generator GEN_D to 100;\n"
        "commit;\n"
        "insert into M values (1, 'm1');\n"
        "insert into M values (2, 'm2');\n"
        "insert into M values (3, 'm3');\n"
        "insert into D (ID, M_ID, TXT) values (11, 1, 'a');\n"
        "insert into D (ID, M_ID, TXT) values (12, 1, 'b');\n"
        "insert into D (ID, M_ID, TXT) values (21, 2, 'c');\n"
        "commit;\n");
  }
  TIB_Cursor* Cursor(const std::string& sql) {
    auto* c = new TIB_Cursor(&form_);
    c->SetIB_Connection(conn_);
    c->SetIB_Transaction(tr_);
    c->SQL()->SetText(CZ(sql));
    return c;
  }
  TIB_BDataset* Buffered(const std::string& sql) {
    auto* d = new TIB_BDataset(&form_);
    d->SetIB_Connection(conn_);
    d->SetIB_Transaction(tr_);
    d->SQL()->SetText(CZ(sql));
    d->SetRequestLive(true);
    return d;
  }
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
  void Track(TIB_Dataset* d) {
    auto ev = [this](const char* n) { return [this, n](TIB_Dataset*) { log.push_back(n); }; };
    d->BeforeOpen = ev("BeforeOpen");
    d->AfterOpen = ev("AfterOpen");
    d->BeforeClose = ev("BeforeClose");
    d->AfterClose = ev("AfterClose");
    d->BeforeEdit = ev("BeforeEdit");
    d->AfterEdit = ev("AfterEdit");
    d->BeforeInsert = ev("BeforeInsert");
    d->AfterInsert = ev("AfterInsert");
    d->BeforeDelete = ev("BeforeDelete");
    d->AfterDelete = ev("AfterDelete");
    d->BeforePost = ev("BeforePost");
    d->AfterPost = ev("AfterPost");
    d->BeforeCancel = ev("BeforeCancel");
    d->AfterCancel = ev("AfterCancel");
    d->BeforeSearch = ev("BeforeSearch");
    d->AfterSearch = ev("AfterSearch");
    d->OnNewRecord = ev("OnNewRecord");
  }
  std::string Log() {
    std::string s;
    for (auto& e : log) s += (s.empty() ? "" : ",") + e;
    log.clear();
    return s;
  }

  std::vector<std::string> log;
};

// A new preparation starts the incremental search from nothing: the parameter that a
// searching link names is emptied after every prepare (a refresh keeps it), and the
// ordering is announced once more.
TEST_F(DatasetStatesDb, APrepareEmptiesTheSearchingLinksParameterAndAnnouncesTheOrdering) {
  auto* d = Buffered("select ID, NAME from M where NAME >= :SNAME order by NAME");
  TIB_StringList links;
  links.SetText("NAME=SNAME");
  d->SetSearchingLinks(&links);
  int announced = 0;
  d->OnOrderingChanged = [&](TIB_Dataset*) { ++announced; };
  d->Prepare();
  EXPECT_EQ(announced, 1);
  d->ParamByName("SNAME")->SetAsString("m2");
  d->Open();
  EXPECT_EQ(d->FieldByName("ID")->GetAsInteger(), 2);
  d->Refresh();
  EXPECT_EQ(d->FieldByName("ID")->GetAsInteger(), 2) << "a refresh keeps the search";
  d->Unprepare();
  d->Open();
  EXPECT_EQ(AnsiToUtf8(d->ParamByName("SNAME")->GetAsString()), "");
  EXPECT_EQ(d->FieldByName("ID")->GetAsInteger(), 1);
  EXPECT_EQ(announced, 2);
}

// Opening a look-up leaves its key source's row alone: a look-up that does not find the
// key source's value (or does not seek it) stays before its first row rather than take
// its first row and write that row's key into the key source.
TEST_F(DatasetStatesDb, OpeningALookUpThatMissesTheKeyLeavesTheKeySourceAlone) {
  struct Case {
    const char* lookup_sql;
    bool seeking;
  };
  for (const Case& k : {Case{"select ID, NAME from M where ID <> 2 order by ID", true},
                        Case{"select ID, NAME from M order by ID", false}}) {
    SCOPED_TRACE(k.lookup_sql);
    auto* source_ds = Buffered("select ID, M_ID, TXT from D order by ID");
    auto* source = new TIB_DataSource(&form_);
    source->SetDataset(source_ds);
    auto* lookup = Buffered(k.lookup_sql);
    TIB_StringList links;
    links.SetText("M.ID=D.M_ID");
    lookup->SetKeyLinks(&links);
    lookup->SetKeySeeking(k.seeking);
    lookup->SetKeySource(source);
    source_ds->Open();
    source_ds->Last();
    ASSERT_EQ(source_ds->FieldByName("M_ID")->GetAsInteger(), 2);
    lookup->Open();
    EXPECT_TRUE(lookup->Bof());
    EXPECT_EQ(int(source_ds->State()), int(dstBrowse));
    EXPECT_EQ(source_ds->FieldByName("M_ID")->GetAsInteger(), 2);
    delete lookup;
    delete source;
    delete source_ds;
  }
}

// The dataset counts the data sources attached to it and hands out each of them; an index
// out of range gives none.
TEST_F(DatasetStatesDb, TheDatasetListsItsDataSources) {
  auto* d = Buffered("select ID from M");
  EXPECT_EQ(d->Get_DataSourceCount(), 0);
  auto* first = new TIB_DataSource(&form_);
  auto* second = new TIB_DataSource(&form_);
  first->SetDataset(d);
  second->SetDataset(d);
  EXPECT_EQ(d->Get_DataSourceCount(), 2);
  EXPECT_EQ(d->DataSources(0), first);
  EXPECT_EQ(d->DataSources(1), second);
  EXPECT_EQ(d->DataSources(2), nullptr);
  EXPECT_EQ(d->DataSources(-1), nullptr);
  delete first;
  EXPECT_EQ(d->Get_DataSourceCount(), 1);
  EXPECT_EQ(d->DataSources(0), second);
}

// An insert asked for while an insert is being started (from OnNewRecord) is ignored: the
// half-built new row is neither posted nor given up.
TEST_F(DatasetStatesDb, AnInsertAskedForWhileOneStartsIsIgnored) {
  auto* d = Buffered("select ID, M_ID, TXT from D order by ID");
  d->Open();
  int started = 0;
  d->OnNewRecord = [&](TIB_Dataset* ds) {
    ++started;
    ds->FieldByName("ID")->SetAsInteger(600);
    ds->FieldByName("M_ID")->SetAsInteger(1);
    ds->Insert();
  };
  d->Insert();
  EXPECT_EQ(started, 1);
  EXPECT_EQ(int(d->State()), int(dstInsert));
  EXPECT_EQ(d->FieldByName("ID")->GetAsInteger(), 600);
  EXPECT_EQ(Read("select count(*) from D where ID = 600"), "0");
  d->Cancel();
  EXPECT_EQ(d->FieldByName("ID")->GetAsInteger(), 11);
}

}  // namespace dataset_states_dbtest
}  // namespace pelvar::test
