// A custom EditSQL or DeleteSQL addresses the row by its values before the edit, written
// :OLD.<column> or :OLD_<column>, against real Firebird 3 (embedded): with the key changed
// by the edit, the buffered dataset's post (immediate, or applied from cached updates)
// must change or delete the row the edit began on, never the row that holds the new key.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "engine_db_fixture.h"
#include "dbengine/IB_Components_bdataset.h"
#include "platform/sysutils.h"

namespace pelvar::test {
namespace custom_dml_old_values_dbtest {

class CustomDmlOldValuesDb : public EngineDbTest {
 protected:
  static void SetUpTestSuite() {
    MakeDatabase("custom_dml_old.fdb",
                 "create table T (ID integer not null primary key, NAME varchar(20));\n"
                 "commit;\n"
                 "insert into T values (30, 'thirty');\n"
                 "insert into T values (31, 'thirty-one');\n"
                 "insert into T values (32, 'thirty-two');\n"
                 "commit;\n");
  }

  // ID=NAME of every row on the server, in the test's transaction.
  std::string Rows() {
    TIB_Cursor c(nullptr);
    c.SetIB_Connection(conn_);
    c.SetIB_Transaction(tr_);
    c.SQL()->SetText("select ID, NAME from T order by ID");
    std::string r;
    for (c.First(); !c.Eof(); c.Next()) {
      r += (r.empty() ? "" : " ") + std::to_string(c.FieldByName("ID")->GetAsInteger()) + "=" +
           std::string(c.FieldByName("NAME")->GetAsString());
    }
    c.Close();
    c.SetIB_Transaction(nullptr);
    return r;
  }

  TIB_BDataset* Dataset() {
    auto* d = new TIB_BDataset(&form_);
    d->SetIB_Connection(conn_);
    d->SetIB_Transaction(tr_);
    d->SQL()->SetText("select ID, NAME from T");
    d->SetRequestLive(true);
    return d;
  }
};

struct OldForm {
  const char* what;
  const char* old_id;  // how the statement names the key's value before the edit
};

const OldForm kForms[] = {{"OLD.", ":OLD.ID"}, {"OLD_", ":OLD_ID"}, {"OLD. quoted", ":OLD.\"ID\""}};

// Row 31 exists beside 30: a statement bound to the new key would find it.
TEST_F(CustomDmlOldValuesDb, ACustomEditAfterAKeyChangeWritesTheEditedRow) {
  for (const OldForm& f : kForms) {
    SCOPED_TRACE(f.what);
    TIB_BDataset* d = Dataset();
    TStringList edit;
    edit.SetText(std::string("update T set ID = :ID, NAME = :NAME where ID = ") + f.old_id);
    d->SetEditSQL(&edit);
    d->Open();
    ASSERT_TRUE(d->LocateRecord("ID", Variant(30), 0, true, false));
    d->Edit();
    d->FieldByName("ID")->SetAsInteger(33);
    d->FieldByName("NAME")->SetAsString("new");
    d->Post();
    EXPECT_EQ(Rows(), "31=thirty-one 32=thirty-two 33=new");
    delete d;
    tr_->Rollback();
  }
}

TEST_F(CustomDmlOldValuesDb, ACachedCustomDeleteAfterAKeyChangeDeletesTheEditedRow) {
  for (const OldForm& f : kForms) {
    SCOPED_TRACE(f.what);
    TIB_BDataset* d = Dataset();
    TStringList del;
    del.SetText(std::string("delete from T where ID = ") + f.old_id);
    d->SetDeleteSQL(&del);
    d->SetCachedUpdates(true);
    d->Open();
    ASSERT_TRUE(d->LocateRecord("ID", Variant(30), 0, true, false));
    d->Edit();
    d->FieldByName("ID")->SetAsInteger(31);
    d->Post();
    d->Delete();
    d->ApplyUpdates();
    EXPECT_EQ(Rows(), "31=thirty-one 32=thirty-two");
    delete d;
    tr_->Rollback();
  }
}

}  // namespace custom_dml_old_values_dbtest
}  // namespace pelvar::test
