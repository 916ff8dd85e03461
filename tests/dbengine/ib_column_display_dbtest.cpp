// Column display texts laid into edit masks and display formats, against real Firebird 3
// (embedded): a statement's FieldsEditMask and FieldsDisplayFormat entries shape the
// display texts of its text columns, and a date parameter given the text its mask shows
// for no value becomes null.
#include <gtest/gtest.h>

#include <string>

#include "engine_db_fixture.h"
#include "dbengine/IB_Components_statement.h"
#include "platform/sysutils.h"

namespace pelvar::test {
namespace {

class ColumnDisplayDb : public EngineDbTest {
 protected:
  static void SetUpTestSuite() {
    MakeDatabase("test.fdb",
        "create table T (ID integer not null primary key, PHONE char(9), CODE varchar(10),\n"
        "  N varchar(3), BORN date);\n"
        "commit;\n"
        "insert into T values (1, '123456789', 'AB12', '7', '2024-05-01');\n"
        "commit;\n");
  }
  void SetUp() override {
    Connect(db_->ConnectString(), false);
    saved_ = FormatSettings();
    FormatSettings().DateSeparator = '.';
    FormatSettings().ShortDateFormat = "d.M.yyyy";
  }
  void TearDown() override {
    FormatSettings() = saved_;
    EngineDbTest::TearDown();
  }

  TIB_DSQL* New(const std::string& sql) {
    auto* st = new TIB_DSQL(&form_);
    st->SetIB_Connection(conn_);
    st->SQL()->SetText(sql);
    return st;
  }

  TFormatSettings saved_;
};

TEST_F(ColumnDisplayDb, MasksAndDisplayFormatsShapeTheDisplayText) {
  TIB_DSQL* st = New("select PHONE, CODE, N, BORN from T where ID = 1");
  st->FieldsEditMask()->Add("PHONE=000-000-000;0;_");
  st->FieldsDisplayFormat()->Add("CODE=>LL-99;0;_");
  st->FieldsEditMask()->Add("N=!999;0; ");
  st->Execute();
  TIB_Column* phone = st->FieldByName("PHONE");
  TIB_Column* code = st->FieldByName("CODE");
  TIB_Column* n = st->FieldByName("N");
  ASSERT_EQ(phone->GetAsString(), "123456789");
  EXPECT_TRUE(phone->GetIsMasked());
  EXPECT_EQ(phone->GetDisplayText(), "123-456-789");
  EXPECT_EQ(phone->GetMaskEmptyText(), "   -   -   ");
  EXPECT_EQ(code->GetDisplayText(), "AB-12") << "a display format is a mask for text";
  EXPECT_FALSE(code->GetIsMasked());
  EXPECT_EQ(n->GetDisplayText(), "  7") << "\"!\" fills from the right";
  // A text that keeps its literals is laid in place by place.
  EXPECT_EQ(FormatMaskText("!99.99.9999;1; ", "01.05.2024"), "01.05.2024");
  EXPECT_EQ(FormatMaskText("00\\-00;0;_", "1234"), "12-34") << "an escaped literal";
  // The date column has no mask of its own in its display text.
  EXPECT_EQ(st->FieldByName("BORN")->GetDisplayText(), "1.5.2024");
}

TEST_F(ColumnDisplayDb, ADateGivenItsMasksEmptyTextBecomesNull) {
  TIB_DSQL* st = New("select count(*) as N from T where BORN = :D");
  st->Prepare();
  TIB_Column* d = st->ParamByName("D");
  EXPECT_EQ(d->GetEditMask(), "!99.99.9999;1; ");
  EXPECT_EQ(d->GetMaskEmptyText(), "  .  .    ");
  d->SetAsString("01.05.2024");
  ASSERT_FALSE(d->GetIsNull());
  st->Execute();
  EXPECT_EQ(st->FieldByName("N")->GetAsInteger(), 1);
  d->SetAsString(d->GetMaskEmptyText());
  EXPECT_TRUE(d->GetIsNull());
  st->Execute();
  EXPECT_EQ(st->FieldByName("N")->GetAsInteger(), 0);
}

}  // namespace
}  // namespace pelvar::test
