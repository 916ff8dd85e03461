// What a statement knows of its SQL and how its field property lists shape its columns,
// against real Firebird 3 (embedded): select items, aggregate and procedure questions,
// the server text with parameter names, key relation and history, the SQL strings'
// clause cache and definition copy, the Fields lists of statement and connection,
// column order, read-only rule, attribute defaults and the column display settings.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine_db_fixture.h"
#include "dbengine/IB_Components_statement.h"
#include "dbengine/IB_SchemaFacts.h"
#include "platform/sysutils.h"

namespace pelvar::test {
namespace {

// Checks what a statement can tell about its SQL and how the property lists of statement and
// connection shape its columns. One database serves the whole suite and no test writes rows to it,
// so the tests share data but not settings. Questions about the text alone run on statements
// without a connection, while schema and column tests prepare first. A list changed before the
// prepare is applied by it; one changed while prepared takes effect at once, unless a layout
// bracket holds it back.
class StatementFieldsDb : public EngineDbTest {
 protected:
  static void SetUpTestSuite() {
    MakeDatabase("test.fdb",
        "create domain D_NAME as varchar(20);\n"
        "create table T (ID integer not null primary key, NAME D_NAME, CODE char(3),\n"
        "  AMOUNT numeric(9,2), BORN date);\n"
        "create table U (UID integer, T_ID integer, NOTE varchar(10));\n"
        "commit;\n"
        "insert into T values (1, 'jedna', 'A', 1.50, '2024-05-01');\n"
        "insert into T values (2, 'dva', 'B', 2.00, '2024-05-02');\n"
        "insert into U values (10, 1, 'x');\n"
        "commit;\n"
        "set term ^ ;\n"
        "create procedure P (X integer) returns (Y integer) as begin Y = X; suspend; end^\n"
        "set term ; ^\n"
        "commit;\n");
  }
  void SetUp() override {
    Connect(db_->ConnectString(), false);
  }
  // The provider is set through a free function and belongs to neither the connection nor the
  // fixture, so one put in by a test would stay for the next. It is reset before the base class
  // tears the rest down.
  void TearDown() override {
    SetSchemaFactsProvider({});
    EngineDbTest::TearDown();
  }

  // With connect set to false the statement has no connection, so whatever it answers has to come
  // from its text alone.
  TIB_DSQL* NewStatement(const std::string& sql, bool connect = true) {
    auto* st = new TIB_DSQL(&form_);
    if (connect) st->SetIB_Connection(conn_);
    st->SQL()->SetText(CZ(sql));
    return st;
  }

  // The list holds its items in encoded form, so each is decoded before it is compared with plain
  // SQL.
  static std::vector<std::string> Items(TIB_StringList* list) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < list->Count(); ++i) out.push_back(DecodeAttributeValue(list->Strings(i)));
    return out;
  }

  // Names in the order the columns have now, which can differ from the order in the SELECT.
  static std::vector<std::string> ColumnOrder(TIB_Statement* st) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < st->FieldCount(); ++i) out.push_back(st->Fields()->GetColumn(i)->GetFieldName());
    return out;
  }

};

// --- SQL analysis ------------------------------------------------------------------------------

TEST_F(StatementFieldsDb, SelectItemsLoseTheirAliasesAndStarsExpandWhenTheTableIsKnown) {
  // One alias is written with AS and one without; both have to go, while the plain AMOUNT stays as
  // it is.
  TIB_DSQL* st = NewStatement("select ID as X, NAME Y, AMOUNT from T");
  st->Prepare();
  EXPECT_EQ(Items(st->GetSQLSelectItems()), (std::vector<std::string>{"ID", "NAME", "AMOUNT"}));

  // Stars expand from the connection's schema cache, in the table's field order.
  TIB_DSQL* star = NewStatement("select * from T");
  star->Prepare();
  EXPECT_EQ(Items(star->GetSQLSelectItems()),
            (std::vector<std::string>{"ID", "NAME", "CODE", "AMOUNT", "BORN"}));

  // A is resolved to table T. The fields that come from the star have no qualifier, while the item
  // written out as U.NOTE keeps its own.
  TIB_DSQL* alias_star = NewStatement("select A.*, U.NOTE from T A join U on U.T_ID = A.ID");
  alias_star->Prepare();
  EXPECT_EQ(Items(alias_star->GetSQLSelectItems()),
            (std::vector<std::string>{"ID", "NAME", "CODE", "AMOUNT", "BORN", "U.NOTE"}));

  // Where the table's fields are unknown the star stays.
  SetSchemaFactsProvider({[](TIB_Connection*, const AnsiString&, std::vector<AnsiString>&) {
                            // False reports the table's fields as unknown, whatever the real
                            // schema holds.
                            return false;
                          },
                          nullptr, nullptr});
  // The items were worked out under the former provider, so the statement is unprepared to have
  // them built again under the new one.
  star->Unprepare();
  star->Prepare();
  EXPECT_EQ(Items(star->GetSQLSelectItems()), (std::vector<std::string>{"*"}));
}

TEST_F(StatementFieldsDb, AggregateSelectsAreRecognised) {
  // DISTINCT and GROUP BY count as aggregates even without a function, and a blank before the
  // bracket of sum does not matter. The false cases are near misses: max stands inside a
  // subselect, upper is an ordinary function, and ACCOUNT( merely ends like COUNT(.
  struct Case {
    const char* sql;
    bool aggregate;
  } cases[] = {
      {"select count(*) from T", true},
      {"select distinct NAME from T", true},
      {"select NAME from T group by NAME", true},
      {"select ID, sum (AMOUNT) from T group by ID", true},
      {"select ID, (select max(UID) from U where U.T_ID = T.ID) from T", false},
      {"select ID, NAME from T", false},
      {"select ID, upper(NAME) from T", false},
      {"select ID, ACCOUNT(ID) from T", false},
  };
  for (const Case& c : cases) {
    TIB_DSQL* st = NewStatement(c.sql, false);
    EXPECT_EQ(st->IsAggregateSelect(), c.aggregate) << c.sql;
  }

  // The question leaves the written SQL as it was, whatever the builders add.
  TIB_DSQL* built = NewStatement("select ID, upper(NAME) from T", false);
  // The handler swaps in an aggregate while the SQL is being built. The answer is therefore true,
  // from the built text, although the written text has no aggregate and is still there afterwards.
  built->OnPrepareSQL = [](TIB_Statement* s) { s->SQL()->SetText("select count(*) from T"); };
  EXPECT_TRUE(built->IsAggregateSelect());
  EXPECT_EQ(Trim(built->SQL()->Text()), "select ID, upper(NAME) from T");
}

TEST_F(StatementFieldsDb, ProcedureAndBlockQuestions) {
  // The bracket after the name in FROM is enough to recognise a procedure. In the join below, the
  // bracket follows ON and must not be mistaken for an argument list.
  EXPECT_TRUE(NewStatement("select Y from P(:X)", false)->IsSelectFromProcedure());
  EXPECT_FALSE(NewStatement("select ID from T", false)->IsSelectFromProcedure());
  EXPECT_FALSE(NewStatement("select T.ID from T join U on (U.T_ID = T.ID)", false)->IsSelectFromProcedure());

  // A key relation that the schema cache knows as a stored procedure.
  TIB_DSQL* by_name = NewStatement("select Y from P");
  // Without brackets the text could just as well name a table, so this statement needs the
  // connection and a key relation that can be looked up in the schema.
  by_name->SetKeyRelation("P");
  EXPECT_TRUE(by_name->IsSelectFromProcedure());
  TIB_DSQL* table = NewStatement("select ID from T");
  table->SetKeyRelation("T");
  EXPECT_FALSE(table->IsSelectFromProcedure());

  // Leading blanks must not hide the EXECUTE BLOCK, and EXECUTE PROCEDURE must not be taken for
  // one.
  EXPECT_TRUE(NewStatement("  execute block returns (A integer) as begin A = 1; suspend; end", false)
                  ->IsExecuteBlock());
  EXPECT_FALSE(NewStatement("execute procedure P 1", false)->IsExecuteBlock());
}

TEST_F(StatementFieldsDb, ServerTextHasTheParameterNamesBack) {
  TIB_DSQL* st = NewStatement("select NAME from T where ID = :ID and CODE = :CODE");
  EXPECT_EQ(st->GetServerSQLText(), st->SQL()->Text());  // not prepared: the text itself
  st->Prepare();
  const AnsiString text = st->GetServerSQLText();
  EXPECT_NE(text.find(":ID"), AnsiString::npos) << text;
  EXPECT_NE(text.find(":CODE"), AnsiString::npos) << text;
  // No positional marker may be left: every parameter in the reported text has its name again.
  EXPECT_EQ(text.find('?'), AnsiString::npos) << text;
  EXPECT_FALSE(st->IsOrderingPlanApplied());
}

// A statement whose ordering brings its own PLAN, put in by the second builder pass.
class PlannedStatement : public TIB_DSQL {
 public:
  using TIB_DSQL::TIB_DSQL;
  // Says that the ordering brings a plan, which is what asks for the builder's second pass.
  bool GetOrderingPlan() override { return true; }
  void SysApplyOrderingPlan() override {
    // The PLAN clause is added in the plan pass only. Added in both, it would also end up in the
    // text that is kept without a plan.
    if (BuildingPlanVariant()) SQL()->SetText(SQL()->Text() + " PLAN (T NATURAL)");
  }
};

TEST_F(StatementFieldsDb, PlanPassPreparesWithThePlanAndReportsWithout) {
  auto* st = new PlannedStatement(&form_);
  st->SetIB_Connection(conn_);
  st->SQL()->SetText("select NAME from T where ID = :ID");
  st->Prepare();
  EXPECT_NE(st->ServerSQL().find("PLAN (T NATURAL)"), AnsiString::npos);
  // Both variants are kept: the server works with the one that has the plan, while
  // GetServerSQLText below reports the one without it.
  EXPECT_EQ(st->ServerSQLWithoutPlan().find("PLAN"), AnsiString::npos);
  EXPECT_TRUE(st->IsOrderingPlanApplied());
  const AnsiString text = st->GetServerSQLText();
  EXPECT_EQ(text.find("PLAN"), AnsiString::npos);
  EXPECT_NE(text.find(":ID"), AnsiString::npos);
  // The builder wrote into SQL() to add the plan, yet the user's text is unchanged once the
  // prepare is over.
  EXPECT_EQ(Trim(st->SQL()->Text()), "select NAME from T where ID = :ID");
}

TEST_F(StatementFieldsDb, KeyRelationChangesUnprepareOnlyWhenDifferent) {
  TIB_DSQL* st = NewStatement("select ID, NAME from T");
  st->Prepare();
  // The key relation has not been set, so the effective one is taken from the FROM clause.
  EXPECT_EQ(st->GetEffectiveKeyRelation(), "T");
  // The property is empty already, so this is no change and the statement stays prepared.
  st->SetKeyRelation("");
  EXPECT_TRUE(st->Prepared());
  // The comparison is with the stored property, not the effective value: going from empty to T
  // counts as a change although both give T.
  st->SetKeyRelation("T");
  EXPECT_FALSE(st->Prepared());
  EXPECT_EQ(st->GetEffectiveKeyRelation(), "T");
}

TEST_F(StatementFieldsDb, HistoryKeepsEachTextOnce) {
  TIB_DSQL* st = NewStatement("select ID from T");
  st->SetKeepSQLHistory(true);
  st->Prepare();
  st->Unprepare();
  // The same text with blanks around it; the history has to treat it as the entry it already has.
  st->SQL()->SetText(" select ID from T ");
  st->Prepare();
  st->SQL()->SetText("select NAME from T");
  st->Prepare();
  // Three prepares but only two different texts.
  ASSERT_EQ(st->SQLHistory()->Count(), 2);
  EXPECT_EQ(st->SQLHistory()->Strings(1), "select NAME from T");
  // The position stands one past the last entry, whose index is 1.
  EXPECT_EQ(st->SQLHistoryPos(), 2);
}

TEST_F(StatementFieldsDb, SqlChangesDuringAPrepareAreIgnored) {
  TIB_DSQL* st = NewStatement("select ID from T");
  st->OnPrepareSQL = [](TIB_Statement* s) { s->SQL()->SetText("select ID, NAME from T"); };
  st->Prepare();
  EXPECT_TRUE(st->Prepared());
  // The change made in the handler did reach the server, as the two columns show; it is only the
  // written text that does not keep it.
  EXPECT_EQ(st->FieldCount(), 2);
  EXPECT_EQ(Trim(st->SQL()->Text()), "select ID from T");  // the user's text is back
}

// --- SQL strings --------------------------------------------------------------------------------

TEST_F(StatementFieldsDb, SectionsAreCachedUntilTheTextChanges) {
  TIB_DSQL* st = NewStatement("select ID from T where ID > 0", false);
  TIB_SQLStrings* sql = st->SQL();
  EXPECT_EQ(sql->GetSection(ssOrderBy), "");
  EXPECT_EQ(sql->GetSection(ssWhere), "where ID > 0");
  // The counter tells a real search from an answer out of the cache. The empty ORDER BY matters
  // most here: a clause that was not found has to be remembered too, or it would be searched for
  // each time.
  const int32_t searches = sql->SectionSearches();
  EXPECT_EQ(sql->GetSection(ssOrderBy), "");
  EXPECT_EQ(sql->GetSection(ssWhere), "where ID > 0");
  EXPECT_EQ(sql->SectionSearches(), searches);
  sql->SetText("select ID from T order by ID");
  EXPECT_EQ(sql->GetSection(ssOrderBy), "order by ID");
  EXPECT_EQ(sql->GetSection(ssWhere), "");
  // The new text makes both cached clauses stale, and each is searched for once more: two more
  // searches in all.
  EXPECT_EQ(sql->SectionSearches(), searches + 2);

  TStringList copy;
  sql->AssignTo(&copy);
  EXPECT_EQ(copy.Text(), sql->Text());
}

TEST_F(StatementFieldsDb, AssigningAnotherStatementsSqlCopiesItsDefinition) {
  TIB_DSQL* source = NewStatement("select NAME from T where ID = :ID");
  source->FieldsDisplayLabel()->Add(CZ("NAME=Jméno"));
  source->ColumnAttributes()->Add("NAME=NOCASE");
  source->Prepare();
  // The value is part of what is taken over; after its own prepare the target finds 2 in its
  // parameter without setting it.
  source->ParamByName("ID")->SetAsInteger(2);

  TIB_DSQL* target = NewStatement("select ID from T");
  // An entry of the target's own, there to show that the lists are replaced and not merged: its
  // count is 0 after the assignment.
  target->FieldsAlignment()->Add("ID=C");
  target->Prepare();
  // Given the SQL of another statement, the setter takes its lists and parameter values along with
  // the text, and leaves the target unprepared.
  target->SetSQL(source->SQL());
  EXPECT_FALSE(target->Prepared());
  EXPECT_EQ(target->SQL()->Text(), source->SQL()->Text());
  EXPECT_EQ(target->FieldsDisplayLabel()->Text(), source->FieldsDisplayLabel()->Text());
  EXPECT_EQ(target->ColumnAttributes()->Count(), 1);
  EXPECT_EQ(target->FieldsAlignment()->Count(), 0);
  target->Prepare();
  EXPECT_EQ(target->ParamByName("ID")->GetAsInteger(), 2);
  target->Execute();
  // The value 2 carried over selects the second row, so the definition works and has not merely
  // been copied.
  EXPECT_EQ(target->FieldByName("NAME")->GetAsString(), "dva");
  EXPECT_EQ(target->FieldByName("NAME")->GetDisplayLabel(), CZ("Jméno"));

  // A nil source clears the text and the lists.
  target->SQL()->Assign(nullptr);
  EXPECT_EQ(target->SQL()->Count(), 0);
  EXPECT_EQ(target->FieldsDisplayLabel()->Count(), 0);
  EXPECT_EQ(target->ColumnAttributes()->Count(), 0);
}

TEST_F(StatementFieldsDb, LinkHearsPreparedChangesAndCanAddToTheSql) {
  TIB_DSQL* st = NewStatement("select ID from T");
  TIB_StatementLink link(nullptr);
  int changes = 0;
  link.OnPreparedChanged = [&](TIB_StatementLink*, TIB_Statement*) { ++changes; };
  // The link can extend the SQL during a prepare just as the statement's own handler can: one
  // column is written, two are prepared.
  link.OnPrepareSQL = [](TIB_StatementLink*, TIB_Statement* s) {
    s->SQL()->SetText("select ID, NAME from T");
  };
  link.SetStatement(st);
  st->Prepare();
  EXPECT_TRUE(link.GetPrepared());
  EXPECT_EQ(st->FieldCount(), 2);
  st->InvalidateSQL();
  st->Prepare();  // a re-prepare: no prepared-state change
  st->Unprepare();
  // Prepare and Unprepare count once each, the re-prepare in between not at all.
  EXPECT_EQ(changes, 2);
  // The link is a local without an owner; it is detached by hand here so that the statement's link
  // count can be checked.
  link.SetStatement(nullptr);
  EXPECT_EQ(st->StatementLinkCount(), 0);
}

// --- Field property lists ----------------------------------------------------------------------

TEST_F(StatementFieldsDb, ConnectionEntriesApplyUnlessTheStatementHasItsOwn) {
  // Entries on the connection are qualified by the table, since they serve every statement on it.
  // The statement's own entry below uses the bare column name.
  conn_->FieldsAlignment()->Add("T.NAME=R");
  conn_->FieldsDisplayLabel()->Add(CZ("T.NAME=Jméno"));
  TIB_DSQL* plain = NewStatement("select ID, NAME from T");
  plain->Prepare();
  EXPECT_EQ(plain->FieldByName("NAME")->Alignment, 1);
  EXPECT_EQ(plain->FieldByName("NAME")->GetDisplayLabel(), CZ("Jméno"));
  EXPECT_EQ(plain->FieldByName("ID")->Alignment, 1);  // numeric default

  TIB_DSQL* own = NewStatement("select ID, NAME from T");
  own->FieldsAlignment()->Add("NAME=C");
  own->Prepare();
  // C reads back as 2, so the statement's entry has won over the connection's R, which would be 1.
  EXPECT_EQ(own->FieldByName("NAME")->Alignment, 2);

  // Unprepared: the list takes the change, the next prepare applies it.
  own->Unprepare();
  // The list is changed while unprepared, and the value L, read back as 0, shows only after the
  // next prepare.
  own->FieldsAlignment()->Clear();
  own->FieldsAlignment()->Add("NAME=L");
  own->Prepare();
  EXPECT_EQ(own->FieldByName("NAME")->Alignment, 0);
  // Prepared: a change applies at once.
  own->FieldsAlignment()->SetText("NAME=C");
  EXPECT_EQ(own->FieldByName("NAME")->Alignment, 2);
}

TEST_F(StatementFieldsDb, DomainAndTypeEntriesComeFromTheConnectionOnly) {
  TIB_DSQL* st = NewStatement("select NAME, CODE from T");
  st->ColumnAttributes()->Add("NAME=DOMAIN=D_NAME");
  // CODE is a plain char(3) without a domain in the schema, so this attribute is the only thing
  // that links it to D_NAME.
  st->ColumnAttributes()->Add("CODE=DOMAIN=D_NAME");
  st->FieldsVisible()->Add("D_NAME=F");
  // Both kinds of key are switched on: D_NAME below is looked up as a domain and VARCHAR as an SQL
  // type.
  conn_->SetFieldEntryTypes(TIB_ConnectionFieldEntryTypeSet{fetDomainName, fetSQLType});
  conn_->FieldsDisplayFormat()->Add("D_NAME=dom");
  conn_->FieldsEditMask()->Add("VARCHAR=vc");
  st->Prepare();
  TIB_Column* name = st->FieldByName("NAME");
  TIB_Column* code = st->FieldByName("CODE");
  EXPECT_EQ(name->GetDomainName(), "D_NAME");
  EXPECT_EQ(name->DisplayFormat, "dom");
  EXPECT_EQ(code->DisplayFormat, "dom");
  EXPECT_TRUE(name->Visible);  // a statement entry named after a domain is not used
  EXPECT_EQ(name->EditMask, "vc");  // VARCHAR(20) matches VARCHAR
  EXPECT_EQ(code->EditMask, "");   // CHAR does not
}

TEST_F(StatementFieldsDb, TrimmingValuesGiveTheTwelveModes) {
  // The order matters: the loop below takes the position in this array as the value of the enum.
  // SENTENCE, for example, is at index 10 and has to equal the mode with the value 10, so a new
  // mode must go into the same place in both.
  const char* values[] = {"NONE", "CNONE", "ALL",   "CALL",     "BOTH",     "CBOTH",
                          "LEFT", "CLEFT", "RIGHT", "CRIGHT", "SENTENCE", "CSENTENCE"};
  TIB_DSQL* st = NewStatement("select NAME, CODE from T");
  st->Prepare();
  const TIB_ColumnTrimming default_mode = st->FieldByName("NAME")->Trimming;
  EXPECT_EQ(default_mode, ctRightCheckLen);
  for (int i = 0; i < 12; ++i) {
    // SetText replaces the whole list, and since the statement is prepared the new mode can be
    // read back at once.
    st->FieldsTrimming()->SetText(AnsiString("NAME=") + values[i]);
    EXPECT_EQ(st->FieldByName("NAME")->Trimming, static_cast<TIB_ColumnTrimming>(i)) << values[i];
  }
  st->FieldsTrimming()->SetText("NAME=X");
  // A value that is not known falls back to the default mode and does not keep the one set last.
  EXPECT_EQ(st->FieldByName("NAME")->Trimming, default_mode);

  // The column setter writes the list without applying it again.
  st->FieldByName("CODE")->SetTrimming(ctSentence);
  EXPECT_EQ(st->FieldByName("CODE")->Trimming, ctSentence);
  EXPECT_NE(st->FieldsTrimming()->Text().find("CODE=SENTENCE"), AnsiString::npos);
}

TEST_F(StatementFieldsDb, FieldsIndexOrdersColumnsAndSetIndexRewritesIt) {
  TIB_DSQL* st = NewStatement("select ID, NAME, CODE, AMOUNT from T");
  // AMOUNT and CODE are listed, so they come first; NOSUCH matches no column and is passed over;
  // ID and NAME follow in the order of the SELECT.
  st->FieldsIndex()->SetText("AMOUNT\r\nNOSUCH\r\nCODE");
  int layouts = 0;
  st->OnLayoutChanged = [&](TIB_Statement*) { ++layouts; };
  st->Prepare();
  EXPECT_EQ(ColumnOrder(st), (std::vector<std::string>{"AMOUNT", "CODE", "ID", "NAME"}));
  // The ordering done within the prepare is reported as a single layout change.
  EXPECT_EQ(layouts, 1);

  // ID moves from position 2 to position 0 and the others keep their order. The list is then
  // rewritten with all four columns, so NOSUCH disappears from it.
  st->FieldByName("ID")->SetIndex(0);
  EXPECT_EQ(ColumnOrder(st), (std::vector<std::string>{"ID", "AMOUNT", "CODE", "NAME"}));
  EXPECT_EQ(Trim(st->FieldsIndex()->Text()), "ID\r\nAMOUNT\r\nCODE\r\nNAME");
  EXPECT_EQ(layouts, 2);

  // With an empty list the columns return to the order of the SELECT.
  st->FieldsIndex()->Clear();
  EXPECT_EQ(ColumnOrder(st), (std::vector<std::string>{"ID", "NAME", "CODE", "AMOUNT"}));
}

TEST_F(StatementFieldsDb, LayoutBracketAppliesOnceAtItsEnd) {
  TIB_DSQL* st = NewStatement("select ID, NAME from T");
  st->Prepare();
  int layouts = 0;
  st->OnLayoutChanged = [&](TIB_Statement*) { ++layouts; };
  // Until the matching EndLayout the lists take changes but the columns keep their old settings,
  // so ID still reads as visible.
  st->BeginLayout();
  st->FieldsVisible()->Add("ID=F");
  st->FieldsDisplayWidth()->Add("NAME=123");
  EXPECT_TRUE(st->FieldByName("ID")->Visible);
  EXPECT_EQ(layouts, 0);
  st->EndLayout();
  EXPECT_FALSE(st->FieldByName("ID")->Visible);
  EXPECT_EQ(st->FieldByName("NAME")->GetDisplayWidth(), 123);
  // Two lists were changed inside the bracket, yet the handler ran only once.
  EXPECT_EQ(layouts, 1);
}

TEST_F(StatementFieldsDb, BadDisplayWidthFailsThePrepare) {
  TIB_DSQL* st = NewStatement("select ID from T");
  // The list accepts any text; the conversion to a number fails only when the prepare applies it.
  st->FieldsDisplayWidth()->Add("ID=wide");
  EXPECT_THROW(st->Prepare(), EConvertError);
}

TEST_F(StatementFieldsDb, ReadOnlyFollowsListsAndKeyRelation) {
  TIB_DSQL* st = NewStatement("select A.ID, A.NAME, U.NOTE, A.ID + 1 as NEXT_ID from T A join U on U.T_ID = A.ID");
  // One entry carries two settings parted by a semicolon: read-only as such, and a ban on
  // inserting. NoEdit is a separate flag and stays off.
  st->FieldsReadOnly()->Add("A.NAME=TRUE;NOINSERT");
  st->Prepare();
  EXPECT_TRUE(st->FieldByName("A.NAME")->GetReadOnly());
  EXPECT_TRUE(st->FieldByName("A.NAME")->NoInsert);
  EXPECT_FALSE(st->FieldByName("A.NAME")->NoEdit);
  EXPECT_FALSE(st->FieldByName("U.NOTE")->GetReadOnly());  // no key relation: no rule
  EXPECT_TRUE(st->FieldByName("NEXT_ID")->GetReadOnly());  // an expression

  // From here on a key relation decides: columns of other tables become read-only. The statement
  // is prepared again before the columns are asked.
  st->SetKeyRelation("T");
  // An expression is read-only by default, and this attribute lifts that for NEXT_ID.
  st->ColumnAttributes()->Add("NEXT_ID=MODIFIABLE");
  st->Prepare();
  EXPECT_FALSE(st->FieldByName("A.ID")->GetReadOnly());  // the key relation through an alias
  EXPECT_TRUE(st->FieldByName("U.NOTE")->GetReadOnly());
  EXPECT_FALSE(st->FieldByName("NEXT_ID")->GetReadOnly());
}

// The verdicts are kept for every row written: asked once, they still follow every
// setting they rest on.
TEST_F(StatementFieldsDb, ReadOnlyAndComputedFollowTheirSettingsOnceAsked) {
  TIB_DSQL* st = NewStatement("select A.ID, U.NOTE, A.ID + 1 as NEXT_ID from T A join U on U.T_ID = A.ID");
  // The key relation is given by its alias in the FROM clause, not by the table name T.
  st->SetKeyRelation("A");
  st->Prepare();
  TIB_Column* id = st->FieldByName("A.ID");
  TIB_Column* note = st->FieldByName("U.NOTE");
  TIB_Column* next = st->FieldByName("NEXT_ID");
  // The second pass asks the same questions again, so a verdict that was kept has to match the one
  // first worked out.
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_FALSE(id->GetReadOnly());
    EXPECT_TRUE(note->GetReadOnly());
    EXPECT_FALSE(note->GetComputed());
    EXPECT_TRUE(next->GetReadOnly());
  }
  // The statement stays prepared throughout, so the kept verdict has to be dropped as soon as the
  // attribute list changes, and again when it is cleared.
  st->ColumnAttributes()->Add("U.NOTE=COMPUTED");
  EXPECT_TRUE(note->GetComputed());
  EXPECT_FALSE(note->GetReadOnly());  // a computed column is the application's to fill
  st->ColumnAttributes()->Clear();
  EXPECT_FALSE(note->GetComputed());
  EXPECT_TRUE(note->GetReadOnly());

  // The verdict rests on the connection's attributes as well, so a change there must reach a
  // column that has already been asked.
  conn_->ColumnAttributes()->Add("NEXT_ID=MODIFIABLE");
  EXPECT_FALSE(next->GetReadOnly());
  conn_->ColumnAttributes()->Clear();
  EXPECT_TRUE(next->GetReadOnly());

  // With alias B the column no longer belongs to key relation A and turns read-only; putting A
  // back reverses it.
  id->SetRelAlias("B");
  EXPECT_TRUE(id->GetReadOnly());
  id->SetRelAlias("A");
  EXPECT_FALSE(id->GetReadOnly());

  // The new key relation swaps the two verdicts. The columns are looked up by name again after
  // this prepare, and the pointers taken earlier are no longer used.
  st->SetKeyRelation("U");
  st->Prepare();
  EXPECT_TRUE(st->FieldByName("A.ID")->GetReadOnly());
  EXPECT_FALSE(st->FieldByName("U.NOTE")->GetReadOnly());
}

TEST_F(StatementFieldsDb, DefaultNoCaseIsOverriddenByYesCase) {
  conn_->SetDefaultNoCase(true);
  TIB_DSQL* st = NewStatement("select NAME, CODE from T");
  // The connection's default would give NOCASE to both columns; this entry exempts CODE alone.
  st->ColumnAttributes()->Add("CODE=YESCASE");
  st->Prepare();
  EXPECT_TRUE(st->FieldByName("NAME")->IsAttributeSet("NOCASE"));
  EXPECT_FALSE(st->FieldByName("CODE")->IsAttributeSet("NOCASE"));
  // No new prepare follows, so the column has to ask the connection for its default each time.
  conn_->SetDefaultNoCase(false);
  EXPECT_FALSE(st->FieldByName("NAME")->IsAttributeSet("NOCASE"));
}

// --- Column display settings --------------------------------------------------------------------

TEST_F(StatementFieldsDb, LabelsWidthsAndMasks) {
  TIB_DSQL* st = NewStatement(
      "select ID as \"Row id\", NAME as FIRST_NAME, BORN, cast(BORN as timestamp) as BORN_AT,"
      " cast(BORN as timestamp) as SEEN_AT from T");
  // NOTIME gives a timestamp column its date format; a DATE column is date-only without
  // it and keeps the framework's date format with it.
  st->ColumnAttributes()->Add("BORN=NOTIME=yyyy-mm-dd");
  st->ColumnAttributes()->Add("BORN_AT=NOTIME=dd.mm.yyyy");
  st->ColumnAttributes()->Add("SEEN_AT=NOTIME=yyyy-mm-dd");
  st->Prepare();
  // The first three columns are taken by position, which avoids looking up a quoted alias with a
  // blank in it.
  TIB_Column* id = st->Fields()->GetColumn(0);
  TIB_Column* name = st->Fields()->GetColumn(1);
  TIB_Column* born = st->Fields()->GetColumn(2);
  EXPECT_EQ(id->GetDisplayLabel(), "Row id");
  // Without a label of its own the column shows its name with underscores turned into blanks,
  // while GetDisplayName keeps the name as it is.
  EXPECT_EQ(name->GetDisplayLabel(), "FIRST NAME");
  EXPECT_EQ(name->GetDisplayName(), "FIRST_NAME");

  // A lone dash is written to the list as /- and still reads back as a dash. Code that reads the
  // list directly has to expect the slash.
  name->SetDisplayLabel("-");
  EXPECT_EQ(name->GetDisplayLabel(), "-");
  EXPECT_NE(st->FieldsDisplayLabel()->Text().find("FIRST_NAME=/-"), AnsiString::npos);
  // An empty label is a setting in its own right: it stays empty and does not fall back to FIRST
  // NAME.
  name->SetDisplayLabel("");
  EXPECT_EQ(name->GetDisplayLabel(), "");
  name->SetGridDisplayLabel("Grid");
  EXPECT_EQ(name->GetGridDisplayLabel(), "Grid");

  // The default width removes the entry; the width then follows the label.
  name->SetDisplayWidth(150);
  EXPECT_EQ(name->GetDisplayWidth(), 150);
  name->SetDisplayWidth(name->GetDefaultWidth());
  EXPECT_EQ(st->FieldsDisplayWidth()->Count(), 0);
  // -1 means that no width has been set, so the column works one out for itself.
  EXPECT_EQ(name->DisplayWidth, -1);

  name->SetVisible(false);
  EXPECT_FALSE(name->Visible);
  name->SetVisible(true);
  // Visible is the default, so setting it back removes the entry and does not store a true.
  EXPECT_EQ(st->FieldsVisible()->Count(), 0);

  // The separator is part of the mask, so it is fixed here and the test doesn't depend on the
  // machine's regional settings.
  FormatSettings().DateSeparator = '.';
  TIB_Column* born_at = st->FieldByName("BORN_AT");
  TIB_Column* seen_at = st->FieldByName("SEEN_AT");
  EXPECT_TRUE(born->GetDateOnly());
  EXPECT_EQ(born->GetEditMask(), "!99.99.9999;1; ");
  EXPECT_TRUE(born_at->GetDateOnly());
  // Day and month give two digits each and the year four, joined by the separator: dd.mm.yyyy
  // becomes 99.99.9999.
  EXPECT_EQ(born_at->GetEditMask(), "!99.99.9999;1; ");
  // A format that is not day, month and year with the separator gives no mask.
  EXPECT_TRUE(seen_at->GetDateOnly());
  EXPECT_EQ(seen_at->GetEditMask(), "");
  // %d in a mask is a placeholder that is filled in when the mask is read, so 99%d99 comes back as
  // 99.99.
  st->FieldsEditMask()->Add("ID=99%d99");
  EXPECT_EQ(id->GetEditMask(), "99.99");
}

}  // namespace
}  // namespace pelvar::test
