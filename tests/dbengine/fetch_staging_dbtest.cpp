// A buffered dataset fetches a row that nobody can look at meanwhile into its field row's
// staging buffer and packs it into its node from there. Whatever the shape of the
// dataset, what can be seen afterwards is what a fetch into the field row leaves: the
// node rows byte for byte, the field row's buffers (as hex text), its state and the
// values read. The reference reads the same rows with an AfterFetchRow handler that does
// nothing, which keeps the rows out of the staging buffer.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine_db_fixture.h"
#include "dbengine/IB_Components_bdataset.h"
#include "platform/sysutils.h"

namespace pelvar::test {
namespace {

class FetchStagingDb : public EngineDbTest {
 protected:
  static void SetUpTestSuite() {
    MakeDatabase("fetchstaging.fdb",
        "create table S (ID integer not null primary key, CODE varchar(8) not null,\n"
        "  LONGTXT varchar(5000), N integer, CH char(6), AMOUNT numeric(9,2), MEMO blob sub_type text);\n"
        "create table P (ID integer not null primary key, TAG char(4) not null);\n"
        "commit;\n"
        "set term ^;\n"
        "execute block as declare i integer = 1; begin\n"
        "  while (i <= 40) do begin\n"
        "    insert into S values (:i, 'C' || :i,\n"
        "      iif(mod(:i, 5) = 0, null, rpad('', mod(:i * 977, 4900) + 1, 'x' || :i)),\n"
        "      iif(mod(:i, 3) = 0, null, :i * 7), iif(mod(:i, 4) = 0, null, 'c' || :i),\n"
        "      :i * 1.25, iif(mod(:i, 2) = 0, null, 'memo ' || :i));\n"
        "    if (mod(:i, 2) = 1) then insert into P values (:i, 'T' || :i);\n"
        "    i = i + 1;\n"
        "  end\n"
        "end^\n"
        "set term ;^\n"
        "commit;\n");
  }

  // What one dataset shape is: its SQL and what is set on the dataset before it opens.
  struct Shape {
    const char* name;
    const char* sql;
    std::function<void(TIB_BDataset*)> setup;
  };

  TIB_BDataset* NewDataset(const Shape& S, bool reference, const char* key = "S.ID") {
    auto* d = new TIB_BDataset(&form_);
    d->SetIB_Connection(conn_);
    d->SetIB_Transaction(tr_);
    d->SQL()->SetText(S.sql);
    d->KeyLinks()->SetText(key);
    if (S.setup) S.setup(d);
    if (reference) d->AfterFetchRow = [](TIB_Dataset*) {};
    return d;
  }

  // The field row as it can be seen: buffers, state and values.
  static std::string FieldRow(TIB_Dataset* D) {
    TIB_Row* r = D->Fields();
    std::string s = std::string(r->GetRowData()) + "|" + std::string(r->GetOldRowData()) + "|" +
                    std::to_string(r->RowState()) + "|";
    if (r->RowState() != rsEmpty) {
      for (int32_t i = 0; i < r->ColumnCount(); ++i) {
        TIB_Column* c = r->GetColumn(i);
        if (c->IsBlob) continue;  // read from the server: not part of a row's buffers
        s += c->GetIsNull() ? std::string("<null>") : std::string(c->GetAsString());
        s += ";";
      }
    }
    return s;
  }

  // Every node row of the list, in list order.
  static std::string NodeRows(TIB_BDataset* D) {
    std::string s;
    TIB_NodeList* list = D->NodeList();
    for (TIB_Node* n = list->BofNode()->Next; n != nullptr && n != list->EofNode(); n = n->Next) {
      s += std::string(BinaryToHexText(n->Row.data(), static_cast<int32_t>(n->Row.size()))) + "\n";
    }
    return s;
  }

  // Reads the rows through the dataset's reading operations and records what is seen.
  std::vector<std::string> Read(const Shape& S, bool reference) {
    std::vector<std::string> seen;
    TIB_BDataset* d = NewDataset(S, reference);
    if (!tr_->GetStarted()) tr_->StartTransaction();
    d->Open();
    seen.push_back("open " + FieldRow(d));
    // The buffer row walks ahead of the current row, fetching as it goes.
    for (int32_t n = 1; n <= 12; ++n) {
      d->SetBufferRowNum(n);
      seen.push_back("buffer " + std::to_string(n) + " " + FieldRow(d) + " / " + FieldRow(d) + " " +
                     std::string(d->BufferFields()->GetRowData()));
    }
    for (int32_t i = 0; i < 3 && !d->GetEof(); ++i) {
      d->Next();
      seen.push_back("next " + FieldRow(d));
    }
    if (S.name == std::string("editing")) {
      d->Edit();
      d->Fields()->ColumnByName("CODE")->SetAsString("EDITED");
      d->SetBufferRowNum(25);
      seen.push_back("edit " + FieldRow(d) + " " + std::string(d->BufferFields()->GetRowData()));
      d->Cancel();
    }
    d->FetchAll();
    seen.push_back("all " + FieldRow(d));
    d->Last();
    seen.push_back("last " + FieldRow(d));
    d->First();
    seen.push_back("first " + FieldRow(d));
    seen.push_back(NodeRows(d));
    d->Close();
    delete d;
    return seen;
  }
};

TEST_F(FetchStagingDb, WhatIsSeenIsTheSameAsForAFetchIntoTheFieldRow) {
  const char* plain = "select ID, CODE, LONGTXT, N, CH, AMOUNT from S order by ID";
  int callbacks = 0;
  const std::vector<Shape> shapes = {
      {"plain", plain, nullptr},
      {"nulls in columns that cannot be null",
       "select S.ID, P.TAG, S.CODE, P.ID as PID, S.LONGTXT from S left join P on P.ID = S.ID order by S.ID",
       nullptr},
      {"filter", plain,
       [](TIB_BDataset* d) {
         d->SetOnFilterRecord([](TIB_Row* Row, bool& Accept) { Accept = Row->ColumnByName("ID")->GetAsInteger() % 3 != 0; });
         d->SetFiltered(true);
       }},
      {"calculated", plain,
       [](TIB_BDataset* d) {
         TStringList calc;
         calc.Add("TWICE=INTEGER");
         d->SetCalculatedFields(&calc);
         d->OnCalculateField = [](TIB_Statement*, TIB_Row* Row, TIB_Column* C) {
           if (C != nullptr) C->SetAsInteger(Row->ColumnByName("ID")->GetAsInteger() * 2);
         };
       }},
      {"blob", "select ID, CODE, MEMO, N from S order by ID", nullptr},
      {"editing", plain, [](TIB_BDataset* d) { d->SetRequestLive(true); }},
      {"fetch callback", plain,
       [&callbacks](TIB_BDataset* d) {
         d->SetCallbackInc(1);
         d->OnCallback = [&callbacks](TIB_Dataset*, TIB_CallbackStatus, int32_t, bool&) { ++callbacks; };
       }},
  };
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.name);
    const std::vector<std::string> reference = Read(s, true);
    const std::vector<std::string> staged = Read(s, false);
    ASSERT_EQ(staged.size(), reference.size());
    for (size_t i = 0; i < staged.size(); ++i) EXPECT_EQ(staged[i], reference[i]) << "step " << i;
    // The rows reached the nodes.
    EXPECT_NE(staged.back().find('\n'), std::string::npos);
  }
}

}  // namespace
}  // namespace pelvar::test
