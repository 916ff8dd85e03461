// An array column set with SetAsVariant and posted through a buffered dataset (insert,
// edit, edit with prepared statements, cached updates applied) against real Firebird 3
// (embedded): the server stores the array, and a fresh statement reads the same elements.
#include <gtest/gtest.h>

#include <string>

#include "engine_db_fixture.h"
#include "dbengine/IB_Components_bdataset.h"
#include "dbengine/IB_Components_statement.h"
#include "platform/variant.h"

namespace pelvar::test {
namespace {

class ArrayPostDb : public EngineDbTest {
 protected:
  static void SetUpTestSuite() {
    MakeDatabase("array_post.fdb",
                 "create table A (ID integer not null primary key, V integer[1:3], N varchar(10));\n"
                 "commit;\n");
  }

  TIB_BDataset* NewDataset(bool prepared_edits, bool cached) {
    auto* d = new TIB_BDataset(&form_);
    d->SetIB_Connection(conn_);
    d->SetIB_Transaction(tr_);
    d->SQL()->SetText("select ID, V, N from A order by ID");
    TIB_StringList links;
    links.SetText("A.ID");
    d->SetKeyLinks(&links);
    d->SetRequestLive(true);
    d->SetPreparedEdits(prepared_edits);
    d->SetCachedUpdates(cached);
    return d;
  }

  // Posts (and applies the cached updates); a failure is reported, not thrown.
  static void Post(TIB_BDataset* d, bool cached) {
    try {
      d->Post();
      if (cached) d->ApplyUpdates();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the post failed: " << e.what();
      if (d->State() != dstBrowse) d->Cancel();
    }
  }

  static Variant Elements(int32_t a, int32_t b, int32_t c) {
    Variant v = VarArrayCreate({1, 3}, varInteger);
    v.PutElement({1}, Variant(a));
    v.PutElement({2}, Variant(b));
    v.PutElement({3}, Variant(c));
    return v;
  }

  // The stored elements as "a,b,c", "null" or "<none>", read by a fresh statement.
  std::string Stored(int32_t id) {
    TIB_DSQL probe(nullptr);
    probe.SetIB_Connection(conn_);
    probe.SetIB_Transaction(tr_);
    probe.SQL()->SetText("select V from A where ID = " + std::to_string(id));
    probe.Execute();
    std::string s = "<none>";
    if (probe.Active()) {
      TIB_Column* c = probe.Fields()->GetColumn(0);
      if (c->GetIsNull()) {
        s = "null";
      } else {
        const Variant v = c->GetAsVariant();
        s.clear();
        for (int32_t i = 1; i <= 3; ++i) s += (i > 1 ? "," : "") + VarToStr(VarArrayGet(v, {i}));
      }
    }
    probe.SetIB_Transaction(nullptr);
    return s;
  }
};

TEST_F(ArrayPostDb, AnArraySetAsAVariantIsStoredByEveryPost) {
  struct Case {
    const char* what;
    bool prepared_edits;
    bool cached;
  };
  const Case cases[] = {
      {"plain statements", false, false},
      {"prepared edits", true, false},
      {"cached updates applied", false, true},
  };
  int32_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto* d = NewDataset(c.prepared_edits, c.cached);
    d->Open();
    ++id;
    d->Insert();
    d->FieldByName("ID")->SetAsInteger(id);
    d->FieldByName("V")->SetAsVariant(Elements(id, 2, 3));
    Post(d, c.cached);
    EXPECT_EQ(Stored(id), std::to_string(id) + ",2,3") << "insert";

    // An edit of the array alone, then of another column beside an array left as it is.
    d->Edit();
    d->FieldByName("V")->SetAsVariant(Elements(7, 8, id));
    Post(d, c.cached);
    EXPECT_EQ(Stored(id), "7,8," + std::to_string(id)) << "edit";
    d->Edit();
    d->FieldByName("N")->SetAsString("n");
    Post(d, c.cached);
    EXPECT_EQ(Stored(id), "7,8," + std::to_string(id)) << "edit beside";
    // The dataset shows what it stored, also once it has left the row and come back.
    d->Last();
    d->First();
    while (!d->Eof() && d->FieldByName("ID")->GetAsInteger() != id) d->Next();
    const Variant shown = d->FieldByName("V")->GetAsVariant();
    ASSERT_TRUE(VarIsArray(shown));
    EXPECT_EQ(VarToStr(VarArrayGet(shown, {3})), std::to_string(id));
    d->Edit();
    d->FieldByName("V")->Clear();
    Post(d, c.cached);
    EXPECT_EQ(Stored(id), "null") << "cleared";
    delete d;
  }
}

}  // namespace
}  // namespace pelvar::test
