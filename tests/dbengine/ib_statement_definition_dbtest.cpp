// How a statement's definition travels and what its columns learn from the schema,
// against real Firebird 3 (embedded): domains of fields found in the schema for the
// connection's domain entries, one statement's SQL taken over by another with or
// without the conditions of its master and join links, a prepare rebuilt once when a
// builder invalidates it, and the server text asked for while prepared.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_db_fixture.h"
#include "dbengine/IB_Components_dataset.h"
#include "dbengine/IB_Components_datasource.h"
#include "dbengine/IB_Components_statement.h"
#include "platform/filer.h"
#include "platform/streams.h"
#include "platform/sysutils.h"

namespace pelvar::test {
namespace {

// Builds one embedded database for the whole suite, opens a connection to it for each test, and
// checks what a statement hands on: its SQL, links, values, errors and events. New ties a
// statement to conn_ and leaves its transaction unset, so a test that cares about the transaction
// sets one up itself. In most tests the flow is to fill the property lists or handlers, prepare,
// and then read columns, server text or a log. The lists have to be filled before the prepare,
// because that is when the columns pick them up.
class StatementDefinitionDb : public EngineDbTest {
 protected:
  static void SetUpTestSuite() {
    MakeDatabase("test.fdb",
        "create domain D_NAME as varchar(20);\n"
        "create table T (ID integer not null primary key, NAME D_NAME, NOTE varchar(20));\n"
        "create table U (UID integer not null primary key, T_ID integer, NOTE D_NAME);\n"
        "commit;\n"
        "insert into T values (1, 'jedna', 'a');\n"
        "insert into T values (2, 'dva', 'b');\n"
        "insert into U values (10, 1, 'x');\n"
        "commit;\n");
  }
  void SetUp() override {
    Connect(db_->ConnectString(), false);
  }

  // form_ becomes the owner, so the tests hold plain pointers and don't free what they get. The
  // connection is set before the text, and the class defaults to TIB_DSQL unless a test asks for a
  // cursor.
  template <class T = TIB_DSQL>
  T* New(const std::string& sql) {
    auto* st = new T(&form_);
    st->SetIB_Connection(conn_);
    st->SQL()->SetText(CZ(sql));
    return st;
  }

};

TEST_F(StatementDefinitionDb, ConnectionDomainEntriesReachColumnsOfThatDomain) {
  // Only fetDomainName is in the set, so the two D_NAME entries below are keyed by a domain and
  // not by a field of that name.
  conn_->SetFieldEntryTypes(TIB_ConnectionFieldEntryTypeSet{fetDomainName});
  conn_->FieldsDisplayFormat()->Add("D_NAME=dom");
  conn_->FieldsAlignment()->Add("D_NAME=R");
  // T.NAME and T.NOTE are both varchar(20), and both tables have a NOTE, yet only T.NAME and
  // U.NOTE are declared with D_NAME. A match by SQL type or by bare field name would therefore
  // give T.NOTE the format too.
  TIB_DSQL* st = New("select T.ID, T.NAME, T.NOTE, U.NOTE as UNOTE, upper(T.NAME) as UP\n"
                     "from T join U on U.T_ID = T.ID");
  st->Prepare();
  // The schema names the domain; no DOMAIN attribute is needed.
  EXPECT_EQ(st->FieldByName("NAME")->GetDomainName(), "D_NAME");
  EXPECT_EQ(st->FieldByName("NAME")->DisplayFormat, "dom");
  // R in the alignment list reads back as 1, and a column without an entry here stays at 0.
  EXPECT_EQ(st->FieldByName("NAME")->Alignment, 1);
  EXPECT_EQ(st->FieldByName("UNOTE")->DisplayFormat, "dom");
  // A field of another domain, and an expression, have none of it.
  EXPECT_EQ(st->FieldByName("NOTE")->DisplayFormat, "");
  EXPECT_EQ(st->FieldByName("NOTE")->Alignment, 0);
  EXPECT_EQ(st->FieldByName("UP")->GetDomainName(), "");
  EXPECT_EQ(st->FieldByName("UP")->DisplayFormat, "");

  // The DOMAIN attribute still names the domain itself.
  TIB_DSQL* named = New("select NOTE from T");
  // The first equals sign parts the column from its attribute, the second the attribute from its
  // value: column NOTE, attribute DOMAIN, value D_NAME.
  named->ColumnAttributes()->Add("NOTE=DOMAIN=D_NAME");
  named->Prepare();
  EXPECT_EQ(named->FieldByName("NOTE")->DisplayFormat, "dom");
}

TEST_F(StatementDefinitionDb, ABuilderThatInvalidatesDuringTheFirstPrepareGetsOneMoreBuild) {
  TIB_DSQL* st = New("select ID from T");
  int builds = 0, after = 0;
  st->OnPrepareSQL = [&](TIB_Statement* s) {
    ++builds;
    s->InvalidateSQL();  // every time: still only one more build
  };
  st->AfterPrepare = [&](TIB_Statement*) { ++after; };
  st->Prepare();
  EXPECT_TRUE(st->Prepared());
  EXPECT_EQ(builds, 2);
  // AfterPrepare runs for each of the two builds, so a handler has to bear being called twice
  // within one Prepare call.
  EXPECT_EQ(after, 2);
}

TEST_F(StatementDefinitionDb, ServerTextAskedWhilePreparedFiresBeforeExecute) {
  TIB_DSQL* st = New("select ID from T where ID = :ID");
  std::vector<std::string> log;
  st->BeforeExecute = [&](TIB_Statement*) { log.push_back("BeforeExecute"); };
  // Before any prepare the written text comes back as it is and no event fires, which the empty
  // log confirms.
  EXPECT_EQ(Trim(st->GetServerSQLText()), "select ID from T where ID = :ID");
  EXPECT_TRUE(log.empty());
  st->Prepare();
  // The statement is still prepared but its SQL is marked as out of date. Asking for the server
  // text in that state is what fires BeforeExecute, exactly once.
  st->InvalidateSQL();
  st->SQL();  // untouched
  EXPECT_NE(st->GetServerSQLText().find(":ID"), AnsiString::npos);
  EXPECT_EQ(log, std::vector<std::string>{"BeforeExecute"});
}

TEST_F(StatementDefinitionDb, TakingOverADatasetsSqlWithoutItsLinkConditions) {
  auto* master = New<TIB_Cursor>("select ID from T");
  auto* source_ds = new TIB_DataSource(&form_);
  source_ds->SetDataset(master);
  auto* src = New<TIB_Cursor>("select UID, T_ID, NOTE from U");
  // The criterion is added while the SQL is being built, so it belongs to the generated WHERE and
  // not to the written text. The cast holds because this handler is only set on a cursor.
  src->OnPrepareSQL = [](TIB_Statement* s) { static_cast<TIB_Dataset*>(s)->WhereCriteria()->Add("UID > 0"); };
  // The left side is the detail's column and the right side the master's. In the built text the
  // right side turns into a parameter, giving U.T_ID=:MLNK_T_ID_0.
  src->MasterLinks()->Add("U.T_ID=T.ID");
  // This condition compares a not null column with itself, so it leaves the rows alone and serves
  // only as text to look for in the WHERE.
  src->JoinLinks()->Add("U.UID = U.UID");
  src->SetMasterSource(source_ds);
  src->SetMasterSearch(true);
  src->Prepare();
  const AnsiString built = src->GetServerSQLText();
  ASSERT_NE(built.find("UID > 0"), AnsiString::npos) << built;
  ASSERT_NE(built.find("U.T_ID=:MLNK_T_ID_0"), AnsiString::npos) << built;

  auto* copy = New<TIB_Cursor>("select 1 from RDB$DATABASE");
  copy->MasterLinks()->Add("U.T_ID=T.ID");
  copy->JoinLinks()->Add("U.UID = U.UID");
  copy->SQL()->AssignWithoutLinkCriteria(src->SQL());
  EXPECT_TRUE(copy->MasterSearch()) << "the whole definition is copied first";
  // Of the three conditions in the source's built WHERE, the handler's UID > 0 has to survive,
  // while the master link and the join link have to be gone.
  const AnsiString where = copy->GetSQLSection(ssWhere)->Text();
  EXPECT_NE(where.find("UID > 0"), AnsiString::npos) << where;
  EXPECT_EQ(where.find("MLNK"), AnsiString::npos) << where;
  EXPECT_EQ(where.find("U.UID = U.UID"), AnsiString::npos) << where;
  // The written SQL carries the generated WHERE: it prepares and reads.
  copy->SetMasterSource(nullptr);
  // With the links emptied and no master source, the prepare rests on the copied text alone.
  copy->MasterLinks()->Clear();
  copy->JoinLinks()->Clear();
  copy->Prepare();
  EXPECT_TRUE(copy->Prepared());

  // A nil SQL clears the dataset's definition, master search and master source too.
  copy->SetMasterSource(source_ds);
  // The master source was set again just before, so the null found afterwards comes from this call
  // and not from the earlier reset.
  copy->SQL()->Assign(nullptr);
  EXPECT_FALSE(copy->MasterSearch());
  EXPECT_EQ(copy->MasterSource(), nullptr);
  // Clearing does not mean false for every flag: these three read true afterwards, while master
  // search reads false.
  EXPECT_TRUE(copy->PreparedEdits());
  EXPECT_TRUE(copy->SearchedEdits());
  EXPECT_TRUE(copy->SearchedDeletes());
}

TEST_F(StatementDefinitionDb, ErrorsNameTheStatementByItsOwnersPath) {
  auto* dm = new TComponent(&form_);
  // The path runs from the outermost owner down to the statement and ends with a dot. form_ shows
  // up as <TComponent>, its class in angle brackets, followed by DM and Q1.
  dm->SetName("DM");
  auto* st = new TIB_DSQL(dm);
  st->SetName("Q1");
  st->SetIB_Connection(conn_);
  st->SQL()->SetText("select NOPE from T");
  try {
    st->Prepare();
    // Without this line a prepare that wrongly succeeds would skip the catch block and let the
    // test pass unnoticed.
    ADD_FAILURE() << "prepared a bad statement";
  } catch (const EIB_ISCError& e) {
    const AnsiString text = e.ErrorMessage()->Text();
    EXPECT_NE(text.find("\r\nSTATEMENT:\r\nTIB_DSQL: \"<TComponent>.DM.Q1.\"\r\n"), AnsiString::npos) << text;
    const AnsiString sql = e.SQL()->Text();
    EXPECT_NE(sql.find("\r\nselect NOPE from T"), AnsiString::npos) << sql;
  }
}

TEST_F(StatementDefinitionDb, AnotherConnectionDropsTheOldConnectionsDefaultTransaction) {
  auto* tr = new TIB_Transaction(&form_);
  tr->SetIB_Connection(conn_);
  conn_->SetDefaultTransaction(tr);
  TIB_DSQL* st = New("select ID from T");
  ASSERT_TRUE(st->CheckTransaction(false) || st->IB_Transaction() != nullptr);
  EXPECT_EQ(st->IB_Transaction(), tr);
  // The transaction came from the connection's default and was not set on the statement, so it
  // does not count as a stored property.
  EXPECT_FALSE(st->IsIB_TransactionStored());
  // A second connection to the same database file. The statement must let go of tr here, since
  // that transaction belongs to conn_, and the prepare must end up with one whose connection is
  // this new one.
  auto* other = new TIB_Connection(&form_);
  other->SetDatabaseName(CZ(db_->ConnectString()));
  other->SetUsername(kSysdbaUser);
  other->SetPassword(kSysdbaPassword);
  st->SetIB_Connection(other);
  EXPECT_NE(st->IB_Transaction(), tr);
  st->Prepare();
  EXPECT_TRUE(st->Prepared());
  EXPECT_EQ(st->IB_Transaction()->IB_Connection(), other);
}

TEST_F(StatementDefinitionDb, ActiveExecutesAndClosingKeepsTheRow) {
  TIB_DSQL* st = New("select NAME from T where ID = 2");
  std::vector<std::string> log;
  st->OnActiveChange = [&](TIB_Statement* s) { log.push_back(s->Active() ? "on" : "off"); };
  st->SetActive(true);
  EXPECT_TRUE(st->Active());
  EXPECT_EQ(st->FieldByName("NAME")->GetAsString(), "dva");
  st->SetActive(false);
  EXPECT_FALSE(st->Active());
  EXPECT_EQ(st->FieldByName("NAME")->GetAsString(), "dva") << "closing only clears the flag";
  EXPECT_EQ(log, (std::vector<std::string>{"on", "off"}));
  // Closing what is already closed is no change, so the log stays at two entries.
  st->SetActive(false);
  EXPECT_EQ(log.size(), 2u);
}

TEST_F(StatementDefinitionDb, ALinkMovesBetweenStatementsWithEventsZeroAndOne) {
  TIB_DSQL* a = New("select ID from T");
  TIB_DSQL* b = New("select NAME from T");
  struct Link : TIB_StatementLink {
    using TIB_StatementLink::TIB_StatementLink;
    // The event is recorded before the base class handles it, so the entry shows the link as it
    // was when the event arrived. Only codes 0 and 1 are recorded, as their argument is read as a
    // statement pointer.
    void ProcessEvent(uint8_t Code, intptr_t Argument) override {
      if (Code <= 1) {
        seen.push_back({Code, reinterpret_cast<TIB_Statement*>(Argument), Statement(),
                        Statement() != nullptr ? Statement()->StatementLinkCount() : -1});
      }
      TIB_StatementLink::ProcessEvent(Code, Argument);
    }
    struct Seen {
      int code;
      TIB_Statement* argument;
      TIB_Statement* attached;
      // Number of links on the attached statement, or -1 when the link has none.
      int32_t links;
    };
    std::vector<Seen> seen;
  };
  auto* link = new Link(&form_);
  link->SetStatement(a);
  // The first attachment leaves entries of its own; they are dropped so that only the move from a
  // to b is counted.
  link->seen.clear();
  link->SetStatement(b);
  ASSERT_EQ(link->seen.size(), 2u);
  // Event 0 names the statement the link is going to, event 1 the one it has left.
  EXPECT_EQ(link->seen[0].code, 0);
  EXPECT_EQ(link->seen[0].argument, b);
  EXPECT_EQ(link->seen[0].attached, a) << "event 0 while still on the old statement";
  EXPECT_EQ(link->seen[1].code, 1);
  EXPECT_EQ(link->seen[1].argument, a);
  EXPECT_EQ(link->seen[1].attached, b);
  EXPECT_EQ(link->seen[1].links, 1) << "event 1 once in the new statement's list";
  EXPECT_EQ(a->StatementLinkCount(), 0);
  int prepared_changes = 0;
  link->OnPreparedChanged = [&](TIB_StatementLink*, TIB_Statement* s) {
    EXPECT_EQ(s, b);
    ++prepared_changes;
  };
  b->Prepare();
  b->InvalidateSQL();
  b->Prepare();  // a re-prepare does not change the prepared state
  b->Unprepare();
  // One change for the first Prepare, none for the invalidate and re-prepare, one for Unprepare: 1
  // + 0 + 1 = 2.
  EXPECT_EQ(prepared_changes, 2);
  // The link outlives its statement here, so the statement's destruction has to clear the link's
  // pointer.
  delete b;
  EXPECT_EQ(link->Statement(), nullptr);
}

TEST_F(StatementDefinitionDb, AStreamedStatementPreparesAfterLoadingWithItsParameterValues) {
  // While this is on, the prepared state is written to the stream along with the other properties;
  // the second half of the test turns it off and compares.
  session_->SetStoreActive(true);
  TIB_DSQL* st = New("select NAME from T where ID = :ID and NOTE = :NOTE");
  st->SetName("Q1");
  st->SetParamCheck(true);
  st->SetKeepSQLHistory(true);
  st->Prepare();
  st->ParamByName("ID")->SetAsInteger(2);
  st->ParamByName("NOTE")->SetAsString("b");
  TMemoryStream stream;
  WriteComponentToStream(stream, st);

  // The form is read back: the connection and the text come first, as the form has them.
  TComponent other_form(nullptr), third_form(nullptr);
  // back and cold each have an owner of their own, so the statements that carry the name Q1 do not
  // meet under one owner.
  auto* back = new TIB_DSQL(&other_form);
  back->SetIB_Connection(conn_);
  back->SQL()->SetText("select NAME from T where ID = :ID and NOTE = :NOTE");
  // Writing left the position at the end of the stream, so it goes back to the start before
  // reading.
  stream.SetPosition(0);
  ReadComponentFromStream(stream, back);
  EXPECT_TRUE(back->KeepSQLHistory());
  EXPECT_TRUE(back->Prepared()) << "the prepare asked for while loading ran afterwards";
  EXPECT_EQ(back->ParamByName("ID")->GetAsInteger(), 2);
  EXPECT_EQ(back->ParamByName("NOTE")->GetAsString(), "b");
  // The values 2 and 'b' came only from the stream, and together they match the row 'dva'.
  back->Execute();
  EXPECT_EQ(back->FieldByName("NAME")->GetAsString(), "dva");

  // Without the session keeping active states, Prepared is not kept.
  session_->SetStoreActive(false);
  TMemoryStream plain;
  WriteComponentToStream(plain, st);
  auto* cold = new TIB_DSQL(&third_form);
  cold->SetIB_Connection(conn_);
  cold->SQL()->SetText("select NAME from T where ID = :ID and NOTE = :NOTE");
  plain.SetPosition(0);
  ReadComponentFromStream(plain, cold);
  EXPECT_FALSE(cold->Prepared());
  cold->Prepare();
  EXPECT_EQ(cold->ParamByName("ID")->GetAsInteger(), 2) << "the values are kept all the same";
}

}  // namespace
}  // namespace pelvar::test
