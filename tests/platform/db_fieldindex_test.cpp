// A dataset finds its fields by name, ignoring case (Czech letters too), through an index it
// keeps beside its field list: the index never answers with a field that went, a name that
// changed, or a layout that a reopen replaced, however many fields come and go.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/db.h"
#include "platform/sysutils.h"

namespace pelvar {

namespace {

// A dataset with no rows whose default fields follow its field definitions at each open.
class TEmptyDataSet : public TDataSet {
 public:
  explicit TEmptyDataSet(TComponent* owner = nullptr) : TDataSet(owner) {}
  ~TEmptyDataSet() override { Close(); }

 protected:
  TGetResult GetRecord(TRecordBuffer, TGetMode, bool) override { return grEOF; }
  void InternalAddRecord(const void*, bool) override {}
  void InternalClose() override {
    if (DefaultFields()) DestroyFields();
    open_ = false;
  }
  void InternalDelete() override {}
  void InternalFirst() override {}
  void InternalGotoBookmark(const void*) override {}
  void InternalInitFieldDefs() override {}
  void InternalInitRecord(TRecordBuffer) override {}
  void InternalLast() override {}
  void InternalOpen() override {
    if (DefaultFields()) CreateFields();
    open_ = true;
  }
  void InternalSetToRecord(TRecordBuffer) override {}
  bool IsCursorOpen() override { return open_; }

 private:
  bool open_ = false;
};

TField* AddIntegerField(TDataSet& ds, const AnsiString& name) {
  auto* f = new TIntegerField(&ds);
  f->SetFieldName(name);
  f->SetDataSet(&ds);
  return f;
}

TEST(FieldIndex, FindsEveryFieldWithoutCaseAsFieldsComeGoAndAreRenamed) {
  TEmptyDataSet ds;
  std::vector<TField*> fields;
  // Looked up before each addition, so that the index is made early and then grows
  // many times over.
  for (int i = 0; i < 70; ++i) {
    EXPECT_EQ(ds.FindField("F" + std::to_string(i)), nullptr);
    fields.push_back(AddIntegerField(ds, "F" + std::to_string(i)));
    ASSERT_EQ(ds.FindField("f" + std::to_string(i)), fields.back()) << i;
  }
  for (int i = 0; i < 70; ++i) ASSERT_EQ(ds.FindField("F" + std::to_string(i)), fields[size_t(i)]) << i;
  EXPECT_EQ(ds.FindField("F70"), nullptr);
  EXPECT_EQ(ds.FindField(""), nullptr);
  EXPECT_EQ(ds.FindField("F1 "), nullptr) << "a blank is part of the name";

  // Czech letters match without case as the code page folds them.
  TField* price = AddIntegerField(ds, CZ("Částka_Účtu"));
  EXPECT_EQ(ds.FindField(CZ("ČÁSTKA_ÚČTU")), price);
  EXPECT_EQ(ds.FindField(CZ("částka_účtu")), price);
  EXPECT_EQ(ds.FindField("CASTKA_UCTU"), nullptr);

  // A field that goes is no longer found; the others still are.
  delete fields[5];
  EXPECT_EQ(ds.FindField("F5"), nullptr);
  EXPECT_EQ(ds.FindField("F6"), fields[6]);
  EXPECT_EQ(ds.FieldCount(), 70);

  // A renamed field is found by its new name only, and its old name is free again.
  fields[7]->SetFieldName("RENAMED");
  EXPECT_EQ(ds.FindField("F7"), nullptr);
  EXPECT_EQ(ds.FindField("renamed"), fields[7]);
  TField* again = AddIntegerField(ds, "f7");
  EXPECT_EQ(ds.FindField("F7"), again);
  EXPECT_EQ(ds.FindField("F5"), nullptr);

  // A name held already (in any case) is refused and the index keeps the first field.
  EXPECT_THROW(AddIntegerField(ds, "RENAMED"), EDatabaseError);
  EXPECT_EQ(ds.FindField("RENAMED"), fields[7]);
  EXPECT_THROW(ds.FieldByName("F5"), EDatabaseError);
}

// Names of a word and more: every letter of them folds (ASCII or Czech, in the first word
// or the last bytes), and nothing else does, not even the signs beside a-z and A-Z.
TEST(FieldIndex, LongNamesFoldTheirLettersAndOnlyThem) {
  TEmptyDataSet ds;
  const AnsiString names[] = {"ABCDEFGH", "ABCDEFGHI", "ID_DOKLAD_POLOZKA", "CISLO_DOKLADU_DODAVATELE_XYZ",
                              CZ("ŽLUŤOUČKÝ_KŮŇ_ÚPĚL"), CZ("KŮŇ_ŽLUŤOUČKÝ"), "AT@SQ[GRAVE`BRACE{Z"};
  std::vector<TField*> fields;
  for (const AnsiString& n : names) fields.push_back(AddIntegerField(ds, n));
  struct Case {
    AnsiString name;
    int field;  // index into names, -1: none
  };
  const Case cases[] = {
      {"abcdefgh", 0}, {"aBcDeFgHi", 1}, {"abcdefghj", -1}, {"abcdefg", -1},
      {"id_doklad_polozka", 2}, {"ID_DOKLAD_POLOZKB", -1}, {"cislo_doklADU_dodavatele_xyz", 3},
      {CZ("žluťoučký_kůň_úpěl"), 4}, {CZ("žluťoučký_kůň_úpěL"), 4}, {"ZLUTOUCKY_KUN_UPEL", -1},
      {CZ("kůň_žluťoučký"), 5}, {"at@sq[grave`brace{z", 6}, {"AT`SQ{GRAVE@BRACE[Z", -1},
      {"at@sq[grave`brace{", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ds.FindField(c.name), c.field < 0 ? nullptr : fields[size_t(c.field)]);
  }
}

// Every length of name, so that each count of bytes after the last whole word is met: a
// name is found in the other case, and a name that differs from it in any one byte is not.
TEST(FieldIndex, EveryByteOfANameOfAnyLengthCounts) {
  TEmptyDataSet ds;
  const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::vector<TField*> fields;
  for (size_t n = 1; n <= 20; ++n) fields.push_back(AddIntegerField(ds, letters.substr(26 - n)));
  for (size_t n = 1; n <= 20; ++n) {
    const std::string name = letters.substr(26 - n);
    SCOPED_TRACE(name);
    EXPECT_EQ(ds.FindField(AnsiLowerCase(name)), fields[n - 1]);
    for (size_t k = 0; k < n; ++k) {
      std::string other = name;
      other[k] = '_';
      EXPECT_EQ(ds.FindField(other), nullptr) << k;
    }
    EXPECT_EQ(ds.FindField(name + "Z"), nullptr);
    if (n > 1) EXPECT_EQ(ds.FindField(name.substr(1) + "Z"), nullptr);
  }
}

TEST(FieldIndex, AReopenWithAnotherLayoutFindsTheNewFields) {
  TEmptyDataSet ds;
  ds.FieldDefs().Add("ID", ftInteger);
  ds.FieldDefs().Add("NAME", ftString, 20);
  ds.Open();
  TField* id = ds.FieldByName("id");
  EXPECT_EQ(ds.FieldByName("NAME")->DataType(), ftString);
  ds.Close();
  EXPECT_EQ(ds.FindField("ID"), nullptr) << "the default fields went with the close";

  ds.FieldDefs().Clear();
  ds.FieldDefs().Add("NAME", ftInteger);
  for (int i = 0; i < 40; ++i) ds.FieldDefs().Add("C" + std::to_string(i), ftString, 5);
  ds.Open();
  EXPECT_EQ(ds.FindField("ID"), nullptr);
  EXPECT_EQ(ds.FieldByName("name")->DataType(), ftInteger);
  EXPECT_EQ(ds.FieldByName("name"), ds.Fields(0));
  for (int i = 0; i < 40; ++i) ASSERT_EQ(ds.FindField("c" + std::to_string(i)), ds.Fields(i + 1)) << i;
  (void)id;
}

}  // namespace
}  // namespace pelvar
