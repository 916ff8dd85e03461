// A row appended through a buffered dataset's generated INSERT, against real Firebird 3
// (embedded): the row is read back by its key only where the server could store something
// other than what was sent (a left-out column with a server default, a blob, criteria,
// calculated columns, no schema look-ups, a re-read asked for); a row sent whole shows the
// same values, field states and link events as one read back, without the SELECT and its
// fetches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_call_count.h"
#include "engine_db_fixture.h"
#include "dbengine/IB_Components_bdataset.h"
#include "dbengine/IB_Components_datasource.h"
#include "platform/sysutils.h"

namespace pelvar::test {
namespace {

using FetchCount = ClientCallCount<&TIB_ClientCallTable::isc_dsql_fetch>;

// Records the events a link receives.
class EventLog : public TIB_DataLink {
 public:
  explicit EventLog(TComponent* Owner) : TIB_DataLink(Owner) {}
  void ProcessEvent(uint8_t Code, intptr_t Argument) override {
    codes.push_back(Code);
    TIB_DataLink::ProcessEvent(Code, Argument);
  }
  std::vector<int> codes;
};

class InsertReadBackDb : public EngineDbTest {
 protected:
  static void SetUpTestSuite() {
    MakeDatabase("insert_read_back.fdb",
                 "create table R (ID integer not null primary key, NAME varchar(20), C char(6),\n"
                 "  AMOUNT numeric(9,2), F double precision, TS timestamp,\n"
                 "  NOTE varchar(10) default 'dflt', MEMO blob sub_type text);\n"
                 "commit;\n");
  }

  TIB_BDataset* NewDataset(const char* sql = "select ID, NAME, C, AMOUNT, F, TS, NOTE, MEMO from R order by ID") {
    auto* d = new TIB_BDataset(&form_);
    d->SetIB_Connection(conn_);
    d->SetIB_Transaction(tr_);
    d->SQL()->SetText(sql);
    TIB_StringList links;
    links.SetText("R.ID");
    d->SetKeyLinks(&links);
    d->SetRequestLive(true);
    d->SetPreparedInserts(false);
    return d;
  }

  // Appends a row with every column but NOTE and MEMO given, then those two as asked.
  static void Append(TIB_BDataset* d, int32_t id, const char* note, const char* memo) {
    d->Append();
    d->FieldByName("ID")->SetAsInteger(id);
    d->FieldByName("NAME")->SetAsString("Row " + IntToStr(id));
    d->FieldByName("C")->SetAsString("ab");
    d->FieldByName("AMOUNT")->SetAsString("12,5");
    d->FieldByName("F")->SetAsString("0,1");
    d->FieldByName("TS")->SetAsString("13.12.2026 10:20:30");
    if (note != nullptr) d->FieldByName("NOTE")->SetAsString(note);
    if (memo != nullptr) d->FieldByName("MEMO")->SetAsString(memo);
    d->Post();
  }

  // What a fresh statement of the same transaction reads.
  std::string Read(const std::string& sql) {
    TIB_DSQL probe(nullptr);
    probe.SetIB_Connection(conn_);
    probe.SetIB_Transaction(tr_);
    probe.SQL()->SetText(sql);
    probe.Execute();
    std::string v = probe.Active() ? std::string(probe.Fields()->GetColumn(0)->GetAsString()) : "<none>";
    probe.SetIB_Transaction(nullptr);
    return v;
  }

  // Every field's value, null state, old value and modified flag, and the row state.
  static std::string Shown(TIB_BDataset* d) {
    std::string s = "state " + std::to_string(d->Fields()->RowState());
    for (int32_t i = 0; i < d->Fields()->ColumnCount(); ++i) {
      TIB_Column* c = d->Fields()->GetColumn(i);
      if (c->IsBlob) {
        s += " | " + c->GetFieldName() + (c->GetIsNull() ? " null" : " " + c->GetAsString());
        continue;
      }
      s += " | " + c->GetFieldName() + "=" + (c->GetIsNull() ? std::string("null") : c->GetAsString()) +
           " old=" + c->GetOldAsString() + (c->GetIsModified() ? " modified" : "");
    }
    return s;
  }
};

TEST_F(InsertReadBackDb, ARowSentWholeIsNotReadBackAndShowsWhatAReadBackShows) {
  // The same row posted with the re-read asked for and without it: the dataset shows the
  // same, and its links hear the same events.
  auto* reread = NewDataset();
  reread->SetBufferSynchroFlags(TIB_BufferSynchroFlags{bsAfterInsert});
  reread->Open();
  auto* plain = NewDataset();
  plain->Open();
  auto* reread_src = new TIB_DataSource(&form_);
  reread_src->SetDataset(reread);
  auto* reread_log = new EventLog(&form_);
  reread_log->SetDataSource(reread_src);
  auto* plain_src = new TIB_DataSource(&form_);
  plain_src->SetDataset(plain);
  auto* plain_log = new EventLog(&form_);
  plain_log->SetDataSource(plain_src);

  Append(reread, 1, "given", nullptr);
  const int64_t read_before = plain->RowsReadByKey();
  int fetches = 0;
  {
    FetchCount count;
    Append(plain, 2, "given", nullptr);
    fetches = count.Calls();
  }
  EXPECT_EQ(plain->RowsReadByKey(), read_before);
  EXPECT_EQ(fetches, 0);
  EXPECT_EQ(reread->RowsReadByKey(), 1);

  std::string shown_reread = Shown(reread);
  std::string shown_plain = Shown(plain);
  const std::string one = "=1 old=1", two = "=2 old=2";
  ASSERT_NE(shown_plain.find(two), std::string::npos);
  shown_plain.replace(shown_plain.find(two), two.size(), one);
  shown_plain.replace(shown_plain.find("Row 2"), 5, "Row 1");
  shown_plain.replace(shown_plain.find("Row 2"), 5, "Row 1");
  EXPECT_EQ(shown_plain, shown_reread);
  EXPECT_EQ(plain_log->codes, reread_log->codes);
  // The values are the server's.
  EXPECT_EQ(plain->FieldByName("C")->GetAsString(), Read("select C from R where ID = 2"));
  EXPECT_EQ(plain->FieldByName("AMOUNT")->GetAsString(), Read("select AMOUNT from R where ID = 2"));
  EXPECT_EQ(plain->FieldByName("F")->GetAsString(), Read("select F from R where ID = 2"));
  EXPECT_EQ(plain->FieldByName("TS")->GetAsString(), Read("select TS from R where ID = 2"));

  // The row stays in the buffer and is found there again.
  const AnsiString mark = plain->GetBookmark();
  plain->First();
  plain->SetBookmark(mark);
  EXPECT_EQ(plain->FieldByName("NAME")->GetAsString(), "Row 2");
  EXPECT_EQ(plain->BufferRowCount(), 1);
}

TEST_F(InsertReadBackDb, ARowTheServerMayStoreOtherwiseIsReadBack) {
  struct Case {
    const char* what;
    const char* sql;
    const char* note;
    const char* memo;
    bool lookups = true;
  };
  const char* all = "select ID, NAME, C, AMOUNT, F, TS, NOTE, MEMO from R order by ID";
  const Case cases[] = {
      {"a column with a server default left out", all, nullptr, nullptr},
      {"a blob written", all, "given", "text"},
      {"criteria", "select ID, NAME, C, AMOUNT, F, TS, NOTE, MEMO from R where ID < 100 order by ID", "given",
       nullptr},
      {"a column the INSERT does not write",
       "select ID, NAME, C, AMOUNT, F, TS, NOTE, MEMO, NAME || '!' as SHOUT from R order by ID", "given", nullptr},
      {"no schema look-ups to tell a server default", all, "given", nullptr, false},
  };
  int32_t id = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto* d = NewDataset(c.sql);
    d->SetAllowDomainLookups(c.lookups);
    d->Open();
    const int64_t before = d->RowsReadByKey();
    Append(d, ++id, c.note, c.memo);
    EXPECT_EQ(d->RowsReadByKey(), before + 1);
    EXPECT_EQ(d->FieldByName("NOTE")->GetAsString(), Read("select NOTE from R where ID = " + std::to_string(id)));
    if (c.memo != nullptr) {
      EXPECT_EQ(d->FieldByName("MEMO")->GetAsString(), "text");
    }
    delete d;
  }
  // The default the server filled in is what the dataset shows.
  auto* d = NewDataset();
  d->Open();
  Append(d, 99, nullptr, nullptr);
  EXPECT_EQ(d->FieldByName("NOTE")->GetAsString(), "dflt");

  // A row the criteria leave out is gone from the buffer after its insert, as before.
  auto* some = NewDataset("select ID, NAME, C, AMOUNT, F, TS, NOTE, MEMO from R where ID < 100 order by ID");
  some->Open();
  some->FetchAll();
  const int32_t rows = some->BufferRowCount();
  Append(some, 150, "given", nullptr);
  EXPECT_EQ(some->BufferRowCount(), rows);
  EXPECT_EQ(Read("select NAME from R where ID = 150"), "Row 150");
}

}  // namespace
}  // namespace pelvar::test
