// The typed columns over hand-made describes: numeric texts and overflows, infinities,
// text trimming and length checks, UTF-8 connections, date words, boolean texts, row
// keys, blob content loaded once and written through strings, streams and files, and
// array slices in the server's element order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <string_view>

#include "dbclient/IB_Utils.h"
#include "dbengine/IB_Components_columns.h"
#include "platform/codepage.h"
#include "platform/dateutils.h"
#include "platform/streams.h"
#include "platform/sysutils.h"
#include "support/process.h"

namespace pelvar {
namespace ib_columns_test {

// Fills one describe record as the server would send it. The name goes into both the alias and the
// field name, under relation "T", and each copy carries its length, because XSQLVAR names are
// counted rather than zero-terminated. The low bit of sqltype marks a nullable field, so a test
// passes SQL_BLOB + 1 for nullable and plain SQL_BLOB for NOT NULL. The name is copied unchecked
// and has to fit the fixed arrays.
XSQLVAR MakeVar(int16_t type, int16_t len, const char* name, int16_t scale = 0, int16_t subtype = 0) {
  XSQLVAR v{};
  v.sqltype = type;
  v.sqllen = len;
  v.sqlscale = scale;
  v.sqlsubtype = subtype;
  const auto n = static_cast<int16_t>(std::strlen(name));
  std::memcpy(v.aliasname, name, static_cast<size_t>(n));
  std::memcpy(v.sqlname, name, static_cast<size_t>(n));
  std::memcpy(v.relname, "T", 1);
  v.aliasname_length = v.sqlname_length = n;
  v.relname_length = 1;
  return v;
}

// A statement with one field column at a time, a fake blob store and array bounds.
class Stmt : public TIB_RowOwner {
 public:
  // The row gets a pointer to this object before the members declared after it (charset,
  // attributes, store) exist, so the callbacks below may run only once construction is over.
  Stmt() : TIB_RowOwner(nullptr), fields(this, rtFields) {}
  // Columns go while the maps and the overrides below are still alive. fields is the first member
  // declared and therefore the last destroyed, after the store and the attributes.
  ~Stmt() override { fields.ClearColumns(); }

  // The describe reaches the row through pending_, which SysDescribeRow copies into the row's
  // single variable, so it has to be set before SetColumnCount. Charset, attributes, array_desc
  // and the default flags must also be in place before this call. The row holds one column, so a
  // pointer from an earlier Make is not to be used after the next one.
  TIB_Column* Make(const XSQLVAR& v) {
    pending_ = v;
    fields.SetColumnCount(1);
    return fields.GetColumn(0);
  }
  template <class C>
  C* Make(const XSQLVAR& v) {
    // The column class is chosen from the describe, not from C, so a mismatch gives nullptr here
    // instead of a wrongly typed pointer.
    return dynamic_cast<C*>(Make(v));
  }

  // Var(0) is the sole variable of the row, since Make sets the count to 1.
  void SysDescribeRow(TIB_Row* row) override { *row->Var(0) = pending_; }
  AnsiString ConnectionCharSet() const override { return charset; }
  // Presence and value are separate: an attribute stored with an empty value still answers true,
  // which is how the tests switch on flags such as BLANKISNULL. For an absent keyword the caller's
  // value is left untouched.
  bool GetColumnAttribute(const TIB_Column*, const AnsiString& keyword, AnsiString& value) const override {
    auto it = attributes.find(keyword);
    if (it == attributes.end()) return false;
    value = it->second;
    return true;
  }
  // Stands in for the server read. The counter goes up before the failure check, so failed
  // attempts count as loads too, and the failure flag clears itself before throwing so that the
  // next read succeeds.
  void LoadBlobNode(XSQLVAR*, const ISC_ARRAY_DESC*, TIB_BlobCacheNode* node) override {
    ++loads;
    if (fail_next_load) {
      fail_next_load = false;
      throw EIB_Error(this, "read failed");
    }
    // The low word of the id is the key, as LoadId writes it. at() throws for an id that was never
    // stored, so a test cannot mistake a missing blob for an empty one.
    const AnsiString& content = store.at(node->BlobId.gds_quad_low);
    // The old capacity goes in with the buffer, and the node records the new one afterwards.
    // Buffer, Capacity and Size have to agree when this method ends.
    ReallocBuffer(node->Buffer, node->Capacity, static_cast<int32_t>(content.size()));
    node->Capacity = static_cast<int32_t>(content.size());
    // An empty blob may leave Buffer null, and memcpy must not get a null pointer even for zero
    // bytes.
    if (!content.empty()) std::memcpy(node->Buffer, content.data(), content.size());
    node->Size = static_cast<int32_t>(content.size());
  }
  bool LookupArrayBounds(const XSQLVAR*, ISC_ARRAY_DESC& desc) override {
    desc = array_desc;
    return true;
  }

  // Puts a stored id into the column and makes the row loaded (old = current).
  void LoadId(TIB_Column* c, uint32_t id) {
    // The column data of a blob or array is the 8-byte id itself, so the raw bytes of the quad are
    // passed as a string of explicit length; a zero byte inside does not end it.
    ISC_QUAD q{};
    q.gds_quad_low = id;
    c->SetColData(AnsiString(reinterpret_cast<const char*>(&q), sizeof q));
    fields.SetRowLoaded(true, false, false);
  }

  TIB_Row fields;
  AnsiString charset;
  std::map<AnsiString, AnsiString> attributes;
  std::map<uint32_t, AnsiString> store;
  ISC_ARRAY_DESC array_desc{};
  // Counts attempts, including those that throw, so a test can tell a cached read from a new one.
  int loads = 0;
  bool fail_next_load = false;

 private:
  XSQLVAR pending_{};
};

// --- Numbers ---------------------------------------------------------------------------------

TEST(NumericColumns, ScaledTextsAndTheirStorage) {
  struct Case {
    int16_t type, len, scale;
    const char* text;     // written (UTF-8, Czech settings)
    const char* back;     // read as text
    int64_t stored;       // the stored integer
  };
  // Grouping blanks, plain or non-breaking, and the currency sign are dropped before scaling: "1
  // 234,50Kč" at scale -2 is stored as 123450 and reads back as "1234,50". The 17 and 18 digit
  // values are longer than a double holds exactly, so a detour through one would show in the last
  // digits. -3276,8 at scale -1 is -32768, the lowest value of a 16-bit field. The literal after
  // \xA0 is split because the digits 234 would otherwise be taken into the hex escape.
  const Case cases[] = {
      {SQL_LONG, 4, -2, "123,45", "123,45", 12345},
      {SQL_INT64, 8, -2, "1 234,50Kč", "1234,50", 123450},
      {SQL_INT64, 8, -2, "-1\xC2\xA0" "234,5 Kč", "-1234,50", -123450},
      {SQL_INT64, 8, -6, "123456789012,345678", "123456789012,345678", 123456789012345678},
      {SQL_QUAD, 8, -3, "-98765432101234,567", "-98765432101234,567", -98765432101234567},
      {SQL_SHORT, 2, -1, "-3276,8", "-3276,8", -32768},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Stmt st;
    TIB_Column* col = st.Make(MakeVar(c.type, c.len, "N", c.scale));
    ASSERT_EQ(col->ClassName(), "TIB_ColumnNumeric");
    col->SetAsString(CZ(c.text));
    EXPECT_EQ(col->GetAsString(), CZ(c.back));
    int64_t stored = 0;
    // The text alone could hide a wrong scale used both ways, so the raw integer is read too, at
    // the width of the type. memcpy avoids relying on the alignment of the data buffer.
    if (c.type == SQL_SHORT) {
      int16_t v;
      std::memcpy(&v, col->DataPtr(), 2);
      stored = v;
    } else if (c.type == SQL_LONG) {
      int32_t v;
      std::memcpy(&v, col->DataPtr(), 4);
      stored = v;
    } else if (c.type == SQL_QUAD) {
      ISC_QUAD q;
      std::memcpy(&q, col->DataPtr(), 8);
      // The signed high word is made unsigned before widening and shifting, so its sign bit is not
      // smeared and no negative number is shifted. For -1 the halves are -1 and 0xFFFFFFFF, which
      // join to 64 set bits, and the last cast turns them into -1 again.
      stored = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(q.gds_quad_high)) << 32) |
                                    q.gds_quad_low);
    } else {
      std::memcpy(&stored, col->DataPtr(), 8);
    }
    EXPECT_EQ(stored, c.stored);
  }
}

TEST(NumericColumns, WideValuesNeverComeBackAsTheirLowWord) {
  Stmt st;
  TIB_Column* big = st.Make(MakeVar(SQL_INT64, 8, "BI"));
  // The low 32 bits of this value are 1, so a plain narrowing would give a believable wrong
  // answer. The read has to throw instead.
  big->SetAsInt64((int64_t{1} << 32) + 1);
  EXPECT_THROW(big->GetAsInteger(), EIntOverflow);
  big->SetAsInt64(-7);
  EXPECT_EQ(big->GetAsInteger(), -7);

  // Without BCD the whole part is taken by truncation: 3000000000,9 is above 2147483647 and throws
  // as an integer but gives 3000000000 as Int64.
  TIB_Column* scaled = st.Make(MakeVar(SQL_INT64, 8, "N", -6));  // no BCD below scale -4
  EXPECT_FALSE(scaled->UseBCD);
  scaled->SetAsString(CZ("3000000000,9"));
  EXPECT_THROW(scaled->GetAsInteger(), EIntOverflow);
  EXPECT_EQ(scaled->GetAsInt64(), 3000000000LL);
  // Truncation goes towards zero, so -2,9 gives -2; rounding or flooring would give -3.
  scaled->SetAsString(CZ("-2,9"));
  EXPECT_EQ(scaled->GetAsInteger(), -2);

  // At scale -4 the value takes the BCD path, which has its own range check. The test asks for the
  // base class Exception here, not for EIntOverflow.
  TIB_Column* bcd = st.Make(MakeVar(SQL_INT64, 8, "N", -4));
  EXPECT_TRUE(bcd->UseBCD);
  bcd->SetAsString(CZ("3000000000,5"));
  EXPECT_THROW(bcd->GetAsInteger(), Exception);

  // 327.68 at scale -2 needs the stored integer 32768, one more than a 16-bit field holds. The try
  // block is there because the message text is checked as well as the throw.
  TIB_Column* small = st.Make(MakeVar(SQL_SHORT, 2, "S", -2));
  try {
    small->SetAsExtended(327.68L);
    ADD_FAILURE() << "no overflow";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), CZ("Přetečení Smallint"));
  }
}

TEST(NumericColumns, EmptyTextOnNotNullFieldStoresZeroOrNullWithBlankIsNull) {
  for (bool blank_is_null : {false, true}) {
    Stmt st;
    // An empty value is enough, as the presence of the keyword turns the rule on. It is set before
    // Make so that the column already finds it.
    if (blank_is_null) st.attributes["BLANKISNULL"] = "";
    // SQL_LONG without the low bit describes a NOT NULL field. The null flag can still be set on
    // it when BLANKISNULL asks for that.
    TIB_Column* c = st.Make(MakeVar(SQL_LONG, 4, "N", -2));
    c->SetAsString("");
    EXPECT_EQ(c->GetIsNull(), blank_is_null);
    if (!blank_is_null) {
      EXPECT_EQ(c->GetAsString(), "0");
    }
  }
}

TEST(FloatColumns, InfinityTextsAreWholeWordsAndSymmetric) {
  struct Case {
    const char* text;
    int expect;  // +1, -1 for the infinities; 0: a conversion error
  };
  // A word that merely begins or ends like INF, such as "INFO", "12INF" or "MINF", must be a
  // conversion error and not an infinity. Case and a leading sign do not matter.
  const Case cases[] = {{"INF", 1},   {"inf", 1},   {"+INF", 1},   {" -INF ", -1},  {"-inf", -1},
                        {"INFO", 0},  {"12INF", 0}, {"-INF5", 0},  {"MINF", 0},     {"INFINITE", 0}};
  for (const auto& [type, len] : {std::pair<int16_t, int16_t>{SQL_DOUBLE, 8}, {SQL_FLOAT, 4}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.text);
      // Skips one case, " -INF ", for FLOAT.
      if (type == SQL_FLOAT && c.text[0] == ' ') continue;  // FLOAT texts are not trimmed
      Stmt st;
      TIB_Column* d = st.Make(MakeVar(type, len, "D"));
      // A known start value lets the error cases prove that a refused text changes nothing. 1.5 is
      // exact in both float and double, so the comparison needs no tolerance.
      d->SetAsDouble(1.5);
      if (c.expect == 0) {
        EXPECT_THROW(d->SetAsString(c.text), EConvertError);
        EXPECT_EQ(d->GetAsDouble(), 1.5) << "unchanged";
        continue;
      }
      d->SetAsString(c.text);
      EXPECT_TRUE(std::isinf(d->GetAsDouble()));
      // Comparing the signs is enough here, since the cases with expect 0 have already left the
      // loop.
      EXPECT_EQ(d->GetAsDouble() > 0, c.expect > 0);
      // What the column writes it reads back.
      const AnsiString shown = d->GetAsString();
      // Overwrites the infinity first; otherwise a text that was silently ignored on the way back
      // would still pass.
      d->SetAsDouble(0);
      d->SetAsString(shown);
      EXPECT_EQ(d->GetAsDouble() > 0, c.expect > 0);
      EXPECT_TRUE(std::isinf(d->GetAsDouble()));
    }
  }
}

// --- Text ------------------------------------------------------------------------------------

TEST(TextColumns, TrimmingModes) {
  struct Case {
    TIB_ColumnTrimming trimming;
    int16_t type, len;
    const char* text;
    const char* read;  // nullptr: the overrun error
  };
  // Sentence trimming shrinks a run of blanks to one, or to two after a full stop: "b.   c"
  // becomes "b.  c", while the single blank in "c. d" stays single. Tabs and line ends at the
  // edges are trimmed like blanks. The length is compared after trimming, so "abc    " fits 3
  // bytes with ctRightCheckLen, while "ab  " under ctNoneCheckLen counts as 4 and fails. Modes
  // without the check cut to the length: "abcdef" becomes "abc".
  const Case cases[] = {
      {ctSentence, SQL_VARYING, 40, "  a   b.   c. d  ", "a b.  c. d"},
      {ctAll, SQL_VARYING, 10, " a b  c ", "abc"},
      {ctBoth, SQL_VARYING, 10, "  ab  ", "ab"},
      {ctLeft, SQL_VARYING, 10, "  ab  ", "ab  "},
      {ctBoth, SQL_VARYING, 10, "\t ab\r\n", "ab"},
      {ctBoth, SQL_VARYING, 10, " \t  ", ""},
      {ctLeft, SQL_VARYING, 10, "\n a\t", "a\t"},
      {ctRight, SQL_VARYING, 10, " a b\r\n ", " a b"},
      {ctRight, SQL_TEXT, 5, "  ab", "  ab"},
      {ctNone, SQL_TEXT, 5, "ab", "ab   "},
      {ctRight, SQL_TEXT, 3, "abcdef", "abc"},
      {ctRightCheckLen, SQL_TEXT, 3, "abc    ", "abc"},
      {ctRightCheckLen, SQL_TEXT, 3, "abcd ", nullptr},
      {ctNoneCheckLen, SQL_VARYING, 3, "ab  ", nullptr},
      {ctSentenceCheckLen, SQL_VARYING, 3, "  a   b  ", "a b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Stmt st;
    TIB_Column* col = st.Make(MakeVar(c.type, c.len, "NAME"));
    // Make gives the column its default trimming, so the mode of the case has to be set after it.
    col->Trimming = c.trimming;
    // A short value that fits the 3-byte fields, so the overrun cases can show that the refused
    // text left it in place.
    col->SetAsString("x");
    if (c.read == nullptr) {
      EXPECT_THROW(col->SetAsString(c.text), EIB_StatementError);
      EXPECT_EQ(col->GetAsString(), "x") << "nothing changed";
    } else {
      col->SetAsString(c.text);
      EXPECT_EQ(col->GetAsString(), c.read);
    }
  }
  Stmt st;
  TIB_Column* col = st.Make(MakeVar(SQL_TEXT, 3, "NAME"));
  EXPECT_EQ(col->Trimming, ctRightCheckLen) << "default: no silent cut";
  // The reported length is the trimmed one: "abcd " has 5 bytes, but the trailing blank is gone
  // before the count.
  try {
    col->SetAsString("abcd ");
    ADD_FAILURE();
  } catch (const EIB_StatementError& e) {
    EXPECT_EQ(e.Message(), "NAME overrun: 3 bytes expected but 4 bytes found");
  }
}

TEST(TextColumns, StatementDefaultsChooseTheTrimming) {
  // The two defaults are virtual on the statement, and the column picks them up when it is made,
  // so the flags have to be set before Make.
  struct Defaults : Stmt {
    bool no_trim = false, no_check = false;
    bool DefaultNoTrimming() const override { return no_trim; }
    bool DefaultNoLengthCheck() const override { return no_check; }
  };
  // The flags act independently: no_trim swaps Right for None, and no_check drops the CheckLen
  // part.
  const std::tuple<bool, bool, TIB_ColumnTrimming> cases[] = {
      {false, false, ctRightCheckLen}, {false, true, ctRight}, {true, false, ctNoneCheckLen}, {true, true, ctNone}};
  for (const auto& [no_trim, no_check, expected] : cases) {
    Defaults st;
    st.no_trim = no_trim;
    st.no_check = no_check;
    EXPECT_EQ(st.Make(MakeVar(SQL_VARYING, 5, "A"))->Trimming, expected);
  }
}

TEST(TextColumns, Utf8ConnectionConvertsAtTheEdge) {
  Stmt st;
  st.charset = "UTF8";
  // The text fills the field exactly: 8 characters, of which ů, ň, ú and ě take two bytes each, so
  // 12 bytes.
  TIB_Column* c = st.Make(MakeVar(SQL_VARYING, 12, "A"));
  c->SetAsString(CZ("Kůň úpěl"));
  // A VARCHAR buffer starts with a two-byte length, and the data follows it without padding or a
  // closing zero.
  uint16_t len;
  std::memcpy(&len, c->DataPtr(), 2);
  EXPECT_EQ(std::string(c->DataPtr() + 2, len), "Kůň úpěl") << "stored as UTF-8";
  EXPECT_EQ(c->GetAsString(), CZ("Kůň úpěl"));
  // The length check counts the UTF-8 bytes the server gets.
  EXPECT_THROW(c->SetAsString(CZ("žluťoučký kůň")), EIB_StatementError);
  // Upper-casing has to work on letters, not on the UTF-8 bytes: "kůň" becomes "KŮŇ", stored as 5
  // bytes, one for K and two for each accented letter.
  c->CharCase = ccUpper;
  c->SetAsString(CZ("kůň"));
  EXPECT_EQ(c->GetAsString(), CZ("KŮŇ"));
  std::memcpy(&len, c->DataPtr(), 2);
  EXPECT_EQ(std::string(c->DataPtr() + 2, len), "KŮŇ");
}

TEST(TextColumns, BlankIsNullBinaryAndNoCase) {
  for (bool blank_is_null : {false, true}) {
    Stmt st;
    if (blank_is_null) st.attributes["BLANKISNULL"] = "";
    TIB_Column* c = st.Make(MakeVar(SQL_VARYING, 5, "A"));
    c->SetAsString("");
    EXPECT_EQ(c->GetIsNull(), blank_is_null);
    // A null text column reads as the empty string, so the text alone cannot tell the two cases
    // apart; GetIsNull does.
    EXPECT_EQ(c->GetAsString(), "");
  }
  Stmt st;
  st.attributes["BINARY"] = "";
  st.attributes["NOCASE"] = "";
  auto* c = st.Make<TIB_ColumnText>(MakeVar(SQL_TEXT, 4, "A"));
  // A BINARY column is filled up with zero bytes instead of blanks.
  EXPECT_EQ(c->PadChar, 0);
  // With an empty NOCASE value the expression is built from the relation and field names of the
  // describe; a value that is given, as below, is used word for word.
  EXPECT_EQ(c->NoCaseFieldName, "UPPER( T.A )");
  st.attributes["NOCASE"] = "UPPER(X)";
  EXPECT_EQ(st.Make<TIB_ColumnText>(MakeVar(SQL_TEXT, 4, "A"))->NoCaseFieldName, "UPPER(X)");
}

// The in-place compare gives GetAsString's verdict whatever the column's rules: for each
// column set-up the stored bytes are put in the buffer as a fetch leaves them, and every
// probe text is compared both ways.
TEST(TextColumns, InPlaceCompareGivesTheVerdictOfTheBuiltText) {
  struct Case {
    const char* name;
    int16_t type, len;
    // A default string_view has a null data pointer while "" has a real one, and the test below
    // uses that to keep a null column apart from an empty text.
    std::string_view stored;  // {} (no data): the column is null
    TIB_ColumnTrimming trimming = ctNone;
    TIB_CharCase char_case = ccNormal;
    const char* charset = "";
    bool handler = false;
    bool managed = false;
  };
  // The explicit length in the zero-byte case is needed because a string_view made from a bare
  // literal would stop at the zero.
  const Case cases[] = {
      {"char padded", SQL_TEXT, 6, "ab    ", ctRight},
      {"char padded, no trimming", SQL_TEXT, 6, "ab    ", ctNone},
      {"char padded, check length", SQL_TEXT, 6, "ab    ", ctRightCheckLen},
      {"char full", SQL_TEXT, 3, "abc", ctRight},
      {"char cut at a zero byte", SQL_TEXT, 6, std::string_view("ab\0cd ", 6), ctNone},
      {"varchar trailing blanks", SQL_VARYING, 8, "ab  ", ctRight},
      {"varchar trailing controls", SQL_VARYING, 8, "ab\t\r\n", ctRight},
      {"varchar leading blanks", SQL_VARYING, 8, "  ab ", ctLeft},
      {"varchar both", SQL_VARYING, 8, " \tab  ", ctBoth},
      {"varchar both, all blank", SQL_VARYING, 8, "   ", ctBothCheckLen},
      {"varchar all", SQL_VARYING, 8, " a b ", ctAll},
      {"varchar sentence", SQL_VARYING, 12, " a  b.   c ", ctSentence},
      {"varchar untrimmed", SQL_VARYING, 8, " ab ", ctNoneCheckLen},
      {"varchar empty", SQL_VARYING, 8, "", ctRight},
      {"varchar null", SQL_VARYING, 8, {}, ctRight},
      {"char null", SQL_TEXT, 4, {}, ctNone},
      {"upper case", SQL_VARYING, 8, "Ab ", ctRight, ccUpper},
      {"lower case", SQL_TEXT, 4, "Ab  ", ctRight, ccLower},
      {"proper case leaves the text", SQL_VARYING, 8, "Ab", ctRight, ccProper},
      {"managed row is not trimmed", SQL_VARYING, 8, "ab  ", ctRight, ccNormal, "", false, true},
      {"code page bytes", SQL_VARYING, 8, "k\xf9\xf2 ", ctRight},
      {"UTF-8 ASCII", SQL_VARYING, 8, "ab ", ctRight, ccNormal, "UTF8"},
      {"UTF-8 letters", SQL_VARYING, 12, "k\xc5\xaf\xc5\x88 ", ctRight, ccNormal, "UTF8"},
      {"UTF-8 broken sequence", SQL_VARYING, 8, "a\xc5", ctRight, ccNormal, "UTF8"},
      {"handler", SQL_VARYING, 8, "ab", ctRight, ccNormal, "", true},
      {"handler on null", SQL_VARYING, 8, {}, ctRight, ccNormal, "", true},
      {"type NULL", SQL_NULL, 0, "", ctRight},
  };
  // Besides the expected texts the list holds near misses, with blanks added or missing, other
  // case, or letters in the other encoding, so a compare that answers true too easily fails as
  // well. The text with a zero byte is built with its length for the same reason as the stored
  // one.
  const AnsiString probes[] = {"",    "ab",    "ab ",  "ab    ", " ab", "  ab ", "abc",  "ab\tx", "AB",
                               "Ab",  "a b",   "ab",   "a b.  c", "k\xf9\xf2", "k\xf9\xf2 ",
                               "k\xc5\xaf\xc5\x88", "a?", "<ab>", " \tab", "ab\t\r\n", std::string("ab\0cd", 5)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stmt st;
    st.charset = c.charset;
    auto* col = st.Make<TIB_ColumnText>(MakeVar(c.type, c.len, "NAME"));
    ASSERT_NE(col, nullptr);
    // Trimming and the length check are off while the bytes are laid, so "x" raises no overrun
    // even for the zero-length SQL_NULL column. The rules under test are set only afterwards.
    col->Trimming = ctNone;
    if (c.stored.data() == nullptr) {
      col->SetIsNull(true);
    } else {
      col->SetAsString("x");  // not null; the bytes are then laid as a fetch lays them
      const std::string stored(c.stored);
      if (c.type == SQL_VARYING) {
        const auto n = static_cast<uint16_t>(stored.size());
        std::memcpy(col->DataPtr(), &n, 2);
        std::memcpy(col->DataPtr() + 2, stored.data(), stored.size());
      } else if (c.len > 0) {
        // A fetched CHAR is full width, so the field is blanked first and the stored bytes laid
        // over it. A zero length has no bytes to lay.
        std::memset(col->DataPtr(), ' ', static_cast<size_t>(c.len));
        std::memcpy(col->DataPtr(), stored.data(), stored.size());
      }
    }
    col->Trimming = c.trimming;
    col->CharCase = c.char_case;
    st.fields.SetManaged(c.managed);
    int handled = 0;
    if (c.handler) {
      // Counts its calls and changes the text, so a compare that bypassed the handler would give
      // both a wrong count and a wrong verdict.
      col->OnGetText = [&handled](TIB_Column*, AnsiString& text) {
        ++handled;
        text = "<" + text + ">";
      };
    }
    for (const AnsiString& probe : probes) {
      SCOPED_TRACE(probe);
      // The built text is the reference. AsStringEquals and the free function, which takes any
      // column, must both agree with it.
      const bool built = col->GetAsString() == probe;
      EXPECT_EQ(col->AsStringEquals(probe), built);
      EXPECT_EQ(ColumnAsStringEquals(col, probe), built);
    }
    // Three calls for each probe: one from GetAsString and one from each compare. The null column
    // is left out of this count.
    if (c.handler && c.stored.data() != nullptr) {
      EXPECT_EQ(handled, 3 * static_cast<int>(std::size(probes))) << "the handler sees every compare";
    }
  }
}

// What a text write leaves in the buffer, for the rules that only cut the text (stored
// from where it lies) and those that rewrite it: the bytes, the length word, the null flag
// and the overrun error.
TEST(TextColumns, WrittenBytesUnderEachRule) {
  struct Case {
    const char* name;
    int16_t type, len;
    TIB_ColumnTrimming trimming;
    const char* text;
    std::string_view stored;  // the data bytes (VARCHAR: after the length word); {}: null
    TIB_CharCase char_case = ccNormal;
    const char* charset = "";
    bool handler = false, managed = false, blank_is_null = false, overrun = false;
  };
  using namespace std::string_view_literals;
  // In a managed row neither the trimming nor the length check applies: " ab  " keeps its blanks,
  // and "abcd" is cut to "abc" despite ctRightCheckLen. On a UTF-8 connection the code page bytes
  // F9 and F2 become two bytes each, so "kůň" takes 5 bytes, while without a charset the three
  // bytes go in unchanged.
  const Case cases[] = {
      {"char, right cut", SQL_TEXT, 5, ctRight, " ab  ", " ab  "sv},
      {"char, both cut", SQL_TEXT, 5, ctBothCheckLen, "\t ab\r", "ab   "sv},
      {"char, left cut", SQL_TEXT, 5, ctLeft, "  ab ", "ab   "sv},
      {"char, cut to length", SQL_TEXT, 3, ctRight, "abcdef", "abc"sv},
      {"char, overrun", SQL_TEXT, 3, ctRightCheckLen, "abcd ", {}, ccNormal, "", false, false, false, true},
      {"char, trailing blanks within the check", SQL_TEXT, 3, ctRightCheckLen, "abc   ", "abc"sv},
      {"varchar, right cut", SQL_VARYING, 8, ctRight, "ab \t", "ab"sv},
      {"varchar, untrimmed", SQL_VARYING, 8, ctNone, " ab ", " ab "sv},
      {"varchar, untrimmed overrun", SQL_VARYING, 3, ctNoneCheckLen, "ab  ", {}, ccNormal, "", false, false, false, true},
      {"varchar, all", SQL_VARYING, 8, ctAll, " a b ", "ab"sv},
      {"varchar, sentence", SQL_VARYING, 12, ctSentence, " a  b.   c ", "a b.  c"sv},
      {"varchar, upper case", SQL_VARYING, 8, ctRight, "ab ", "AB"sv, ccUpper},
      {"char, lower case", SQL_TEXT, 4, ctRight, "AB", "ab  "sv, ccLower},
      {"managed row keeps blanks", SQL_VARYING, 8, ctRightCheckLen, " ab  ", " ab  "sv, ccNormal, "", false, true},
      {"managed row cuts to length", SQL_VARYING, 3, ctRightCheckLen, "abcd", "abc"sv, ccNormal, "", false, true},
      {"blank is null", SQL_VARYING, 8, ctRight, "   ", {}, ccNormal, "", false, false, true},
      {"set handler", SQL_VARYING, 8, ctRight, "ab", "<ab>"sv, ccNormal, "", true},
      {"UTF-8 ASCII", SQL_VARYING, 8, ctRight, "ab ", "ab"sv, ccNormal, "UTF8"},
      {"UTF-8 letters", SQL_VARYING, 8, ctRight, "k\xf9\xf2", "k\xc5\xaf\xc5\x88"sv, ccNormal, "UTF8"},
      {"code page letters", SQL_VARYING, 8, ctRight, "k\xf9\xf2", "k\xf9\xf2"sv},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stmt st;
    st.charset = c.charset;
    if (c.blank_is_null) st.attributes["BLANKISNULL"] = "";
    TIB_Column* col = st.Make(MakeVar(c.type, c.len, "NAME"));
    col->Trimming = c.trimming;
    col->CharCase = c.char_case;
    st.fields.SetManaged(c.managed);
    if (c.handler) col->OnSetText = [](TIB_Column*, AnsiString& text) { text = "<" + text + ">"; };
    // OnValidate serves as a counter of accepted writes.
    int writes = 0;
    col->OnValidate = [&writes](TIB_Column*) { ++writes; };
    if (c.overrun) {
      col->SetAsString("x");
      // The snapshot covers the buffer's whole data size, so a changed length word or pad byte is
      // noticed as well as a changed character.
      const std::string before(col->DataPtr(), static_cast<size_t>(col->GetBufferDataSize()));
      EXPECT_THROW(col->SetAsString(c.text), EIB_StatementError);
      EXPECT_EQ(std::string(col->DataPtr(), before.size()), before) << "nothing changed";
      // The single write is the "x" above: the refused text must fail before validation runs.
      EXPECT_EQ(writes, 1);
      continue;
    }
    col->SetAsString(c.text);
    // Storing null through BLANKISNULL is validated once as well, just like a text.
    EXPECT_EQ(writes, 1);
    if (c.stored.data() == nullptr) {
      EXPECT_TRUE(col->GetIsNull());
      continue;
    }
    ASSERT_FALSE(col->GetIsNull());
    if (c.type == SQL_VARYING) {
      uint16_t n;
      std::memcpy(&n, col->DataPtr(), 2);
      EXPECT_EQ(std::string_view(col->DataPtr() + 2, n), c.stored);
    } else {
      // CHAR data is compared over its full declared length, so the padding is part of the
      // expected bytes.
      EXPECT_EQ(std::string_view(col->DataPtr(), static_cast<size_t>(c.len)), c.stored);
    }
  }
}

// Columns that are not CHAR or VARCHAR compare their built text.
TEST(TextColumns, OtherColumnsCompareTheirBuiltText) {
  Stmt st;
  // The name DB_KEY makes this a row key column although its type is CHAR, so it has no in-place
  // compare of its own.
  TIB_Column* key = st.Make(MakeVar(SQL_TEXT, 8, "DB_KEY"));
  ASSERT_EQ(dynamic_cast<TIB_ColumnText*>(key), nullptr);
  key->SetAsString("0000000100000002");
  EXPECT_TRUE(ColumnAsStringEquals(key, "0000000100000002"));
  EXPECT_FALSE(ColumnAsStringEquals(key, "0000000100000003"));
  TIB_Column* number = st.Make(MakeVar(SQL_LONG, 4, "N"));
  number->SetAsInteger(42);
  EXPECT_TRUE(ColumnAsStringEquals(number, "42"));
  EXPECT_FALSE(ColumnAsStringEquals(number, "42 "));
  TIB_Column* memo = st.Make(MakeVar(SQL_BLOB, 8, "M", 0, 1));
  memo->SetAsString("long text  ");
  // Whether a memo keeps trailing blanks is not fixed here; the test demands only that the compare
  // and the built text agree.
  EXPECT_EQ(ColumnAsStringEquals(memo, "long text  "), memo->GetAsString() == "long text  ");
  EXPECT_FALSE(ColumnAsStringEquals(memo, "other"));
}

// --- Dates -----------------------------------------------------------------------------------

TEST(DateColumns, DateWordsAgainstAFixedClock) {
  const TDateTime now = EncodeDate(2024, 5, 1) + EncodeTime(10, 30, 15, 0);
  // The clock is replaced for the whole process, so it is handed back after the loop by setting an
  // empty source. The lambda holds its own copy of the time.
  SetNowSource([now] { return now; });
  struct Case {
    int16_t type;
    const char* text;
    TDateTime expect;  // -1: null
  };
  const TDateTime today = EncodeDate(2024, 5, 1);
  const TDateTime before = EncodeDate(2000, 1, 1);
  // Case is ignored and a word may be shortened, as "nextw" shows. "TO" begins both TODAY and
  // TOMORROW, so it decides nothing, and like the unknown "XYZ" it leaves the old value without an
  // error. TIME columns take just the fraction of the day, now - today.
  const Case cases[] = {
      {SQL_TYPE_DATE, "TOMORROW", today + 1},     {SQL_TYPE_DATE, "today", today},
      {SQL_TYPE_DATE, "Yesterday", today - 1},    {SQL_TYPE_DATE, "LASTWEEK", today - 7},
      {SQL_TYPE_DATE, "nextw", today + 7},        {SQL_TYPE_DATE, "CURRENT_DATE", today},
      {SQL_TIMESTAMP, "NOW", now},                {SQL_TIMESTAMP, "current_timestamp", now},
      {SQL_TYPE_TIME, "now", now - today},        {SQL_TYPE_TIME, "CURRENT_TIME", now - today},
      {SQL_TIMESTAMP, "null", -1},                {SQL_TIMESTAMP, "XYZ", before},
      {SQL_TYPE_DATE, "TO", before},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Stmt st;
    TIB_Column* col = st.Make(MakeVar(c.type, c.type == SQL_TIMESTAMP ? 8 : 4, "D"));
    // The start value is visible if a word is ignored. A TIME column starts at 0.25 of a day,
    // which is 6:00.
    col->SetAsDateTime(c.type == SQL_TYPE_TIME ? 0.25 : before);
    const TDateTime expect = c.type == SQL_TYPE_TIME && c.expect == before ? 0.25 : c.expect;
    col->SetAsString(c.text);
    if (c.expect < 0) {
      EXPECT_TRUE(col->GetIsNull());
    } else {
      // The unit is a day, so 1e-8 is just under a millisecond.
      EXPECT_NEAR(col->GetAsDateTime(), expect, 1e-8);
    }
  }
  SetNowSource({});

  Stmt st;
  TIB_Column* d = st.Make(MakeVar(SQL_TYPE_DATE, 4, "D"));
  // Digits that form no valid date are an error, unlike the unknown words above, which are passed
  // over.
  EXPECT_THROW(d->SetAsString("32.13.2024"), EConvertError);
  // With NODATE a bare time replaces the time of day and keeps the date: 10:00 on 1 May becomes
  // 12:30 on 1 May.
  st.attributes["NODATE"] = "";
  TIB_Column* t = st.Make(MakeVar(SQL_TIMESTAMP, 8, "T"));
  t->SetAsDateTime(EncodeDate(2024, 5, 1) + EncodeTime(10, 0, 0, 0));
  t->SetAsString("12:30");
  EXPECT_NEAR(t->GetAsDateTime(), EncodeDate(2024, 5, 1) + EncodeTime(12, 30, 0, 0), 1e-8);
}

TEST(DisplayTexts, CurrencyDatesAndTimes) {
  struct Case {
    int16_t type, len, scale;
    bool currency;
    // Numbers are written as text and dates as TDateTime, so each case brings its own setter.
    std::function<void(TIB_Column*)> set;
    const char* display;  // UTF-8, Czech settings
  };
  // The currency form groups thousands with a non-breaking space and shows two decimals even at
  // scale -6; without the attribute there is no grouping. A TIME shows hours and minutes, while a
  // TIMESTAMP keeps the seconds. The year 1800 lies before day zero of TDateTime, so its day
  // number is negative.
  const Case cases[] = {
      {SQL_INT64, 8, -2, true, [](TIB_Column* c) { c->SetAsString(CZ("1234,5")); }, "1\u00A0234,50 Kč"},
      {SQL_INT64, 8, -6, true, [](TIB_Column* c) { c->SetAsString(CZ("-2,5")); }, "-2,50 Kč"},
      {SQL_INT64, 8, -2, false, [](TIB_Column* c) { c->SetAsString(CZ("1234,5")); }, "1234,50"},
      {SQL_TYPE_TIME, 4, 0, false, [](TIB_Column* c) { c->SetAsDateTime(EncodeTime(9, 5, 7, 0)); }, "9:05"},
      {SQL_TYPE_DATE, 4, 0, false, [](TIB_Column* c) { c->SetAsDateTime(EncodeDate(1800, 3, 1)); }, "01.03.1800"},
      {SQL_TIMESTAMP, 8, 0, false,
       [](TIB_Column* c) { c->SetAsDateTime(EncodeDate(2024, 5, 1) + EncodeTime(9, 5, 7, 0)); }, "01.05.2024 09:05:07"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display);
    Stmt st;
    if (c.currency) st.attributes["CURRENCY"] = "";
    TIB_Column* col = st.Make(MakeVar(c.type, c.len, "X", c.scale));
    c.set(col);
    EXPECT_EQ(col->GetDisplayText(), CZ(c.display));
  }
}

// --- Booleans and row keys ---------------------------------------------------------------------

TEST(BooleanColumn, Texts) {
  struct Case {
    const char* text;
    int expect;  // 1 true, 0 false, -1 null, -2 error
  };
  const Case cases[] = {{"Y", 1},  {"yes", 1},     {"1", 1},  {" true ", 1}, {"n", 0},     {"FALSE", 0},
                        {"0", 0},  {"unknown", -1}, {"NULL", -1}, {"", -1},  {"maybe", -2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Stmt st;
    TIB_Column* b = st.Make(MakeVar(SQL_BOOLEAN + 1, 1, "B"));
    // Starts from true, so the false and null cases must really change the column.
    b->SetAsBoolean(true);
    if (c.expect == -2) {
      try {
        b->SetAsString(c.text);
        ADD_FAILURE();
      } catch (const Exception& e) {
        // The message quotes the text after upper-casing, not as it was passed in.
        EXPECT_EQ(e.Message(), "Invalid Boolean string conversion: MAYBE");
      }
      continue;
    }
    b->SetAsString(c.text);
    // The error case has left the loop by now, so a negative expect means null here.
    EXPECT_EQ(b->GetIsNull(), c.expect < 0);
    if (c.expect >= 0) {
      EXPECT_EQ(b->GetAsBoolean(), c.expect == 1);
    }
  }
}

TEST(DbKeyColumn, HexTextRoundTrip) {
  Stmt st;
  TIB_Column* k = st.Make(MakeVar(SQL_TEXT, 8, "DB_KEY"));
  ASSERT_EQ(k->ClassName(), "TIB_ColumnDB_KEY");
  // Sixteen hex digits make the 8 key bytes in the order written, so the fourth pair, 81, is the
  // byte at index 3. Being above 7F, it also shows that the sign of char does not disturb the
  // text.
  k->SetAsString("0000008100000001");
  EXPECT_EQ(k->GetAsString(), "0000008100000001");
  EXPECT_EQ(k->DataPtr()[3], '\x81');
  // Four digits do not fill the key, and the refused text must leave the old key as it was.
  EXPECT_THROW(k->SetAsString("00AB"), Exception);
  EXPECT_EQ(k->GetAsString(), "0000008100000001");
  k->SetAsString("");
  EXPECT_TRUE(k->GetIsNull());
  EXPECT_EQ(k->GetDefaultWidth(), 128);
}

// --- Blobs -----------------------------------------------------------------------------------

TEST(BlobColumns, ContentLoadsOnceAndOldValueStaysReadable) {
  Stmt st;
  st.store[7] = CZ("první obsah");
  auto* m = st.Make<TIB_ColumnBlob>(MakeVar(SQL_BLOB + 1, 8, "MEMO", 0, 1));
  ASSERT_EQ(m->ClassName(), "TIB_ColumnMemo");
  // Only the id is in the row now; the content stays in the store until something asks for it.
  st.LoadId(m, 7);
  EXPECT_FALSE(m->GetIsLoaded());
  // Asking for the display text must not start a server read, so a grid can paint unread blobs
  // cheaply.
  EXPECT_EQ(m->GetDisplayText(), "( MEMO )") << "not loaded: the name";
  // A failed read caches nothing; the next read goes to the server again.
  st.fail_next_load = true;
  EXPECT_THROW(m->GetAsString(), EIB_Error);
  EXPECT_FALSE(m->GetIsLoaded());
  EXPECT_EQ(m->GetAsString(), CZ("první obsah"));
  EXPECT_EQ(m->GetAsString(), CZ("první obsah"));
  // Two loads: the failed one and the one that succeeded. The second good read came from the
  // cached node.
  EXPECT_EQ(st.loads, 2);
  EXPECT_EQ(m->GetDisplayText(), CZ("první obsah"));
  EXPECT_EQ(m->GetAsWideString(), u"první obsah");

  m->SetAsWideString(u"druhý");
  EXPECT_EQ(m->GetAsString(), CZ("druhý"));
  EXPECT_TRUE(m->GetIsModified());
  // The write gives the column new content without dropping the node of the old id, so the old
  // value can still be read.
  EXPECT_EQ(m->GetOldAsString(), CZ("první obsah"));
  EXPECT_EQ(st.loads, 2) << "the old content came from the row's chain";
  // Counts code page bytes, where ý is one byte; in UTF-8 it would be 6.
  EXPECT_EQ(m->GetDataSize(), 5);

  m->Clear();
  EXPECT_TRUE(m->GetIsNull());
  EXPECT_EQ(m->GetDataSize(), 0);
  EXPECT_EQ(m->GetAsString(), "");
}

TEST(BlobColumns, EmptyTextBlankIsNullAndBinaryDisplay) {
  for (bool blank_is_null : {false, true}) {
    Stmt st;
    if (blank_is_null) st.attributes["BLANKISNULL"] = "";
    TIB_Column* b = st.Make(MakeVar(SQL_BLOB + 1, 8, "DATA", 0, 0));
    b->SetAsString("");
    EXPECT_EQ(b->GetIsNull(), blank_is_null);
    // The length is passed because the content begins with a zero byte.
    b->SetAsBuffer("\x00\x01", 2);
    EXPECT_EQ(b->GetAsString(), std::string("\x00\x01", 2));
    // Subtype 0 is binary, so even loaded content shows as the name, unlike the memo above.
    EXPECT_EQ(b->GetDisplayText(), "( DATA )") << "binary content is never shown";
  }
}

TEST(BlobColumns, StringsStreamsFilesAndOtherBlobs) {
  Stmt st;
  auto* m = st.Make<TIB_ColumnBlob>(MakeVar(SQL_BLOB + 1, 8, "M", 0, 1));
  TStringList lines;
  lines.Add(CZ("řádek 1"));
  lines.Add("line 2");
  m->Assign(&lines);
  // A line end follows each line, the last one included, and reading back must not turn it into a
  // third, empty line.
  EXPECT_EQ(m->GetAsString(), CZ("řádek 1\r\nline 2\r\n"));
  TStringList back;
  m->AssignTo(&back);
  EXPECT_EQ(back.Count(), 2);
  EXPECT_EQ(back.Strings(0), CZ("řádek 1"));

  TMemoryStream in;
  // Writing leaves the position at the end, so an Assign that read from the current position would
  // get nothing.
  in.WriteBuffer("abc\0def", 7);  // the whole stream, whatever its position
  m->Assign(&in);
  EXPECT_EQ(m->GetAsString(), std::string("abc\0def", 7));
  TMemoryStream out;
  m->AssignTo(&out);
  EXPECT_EQ(out.Size(), 7);

  test::TempDir dir;
  const AnsiString file = dir.File("blob.bin");
  m->SaveToFile(file);
  EXPECT_EQ(test::ReadFile(file), std::string("abc\0def", 7));
  // A second statement is needed because another Make on st would replace the column m.
  Stmt other;
  auto* n = other.Make<TIB_ColumnBlob>(MakeVar(SQL_BLOB + 1, 8, "N", 0, 0));
  n->LoadFromFile(file);
  EXPECT_EQ(n->GetAsString(), std::string("abc\0def", 7));
  EXPECT_THROW(n->LoadFromFile(dir.File("missing")), EStreamError);

  m->SetAsString("from m");
  n->Assign(m);
  EXPECT_EQ(n->GetAsString(), "from m");
  m->Clear();
  // Assigning from a null blob carries the null over instead of storing an empty content.
  n->Assign(m);
  EXPECT_TRUE(n->GetIsNull());
}

// --- Arrays ----------------------------------------------------------------------------------

ISC_ARRAY_DESC Desc(uint8_t dtype, uint16_t len, std::initializer_list<std::pair<int16_t, int16_t>> bounds,
                    int8_t scale = 0) {
  // The zeroed dimension count serves both as the index of the next bound and as the running
  // total, so bounds are filled from slot 0 in the order given.
  ISC_ARRAY_DESC d{};
  d.array_desc_dtype = dtype;
  d.array_desc_length = len;
  d.array_desc_scale = scale;
  for (const auto& [lo, hi] : bounds) {
    d.array_desc_bounds[d.array_desc_dimensions].array_bound_lower = lo;
    d.array_desc_bounds[d.array_desc_dimensions].array_bound_upper = hi;
    ++d.array_desc_dimensions;
  }
  return d;
}

// Lays the values as four bytes each in the machine's own byte order, the form in which the column
// keeps a slice.
AnsiString Ints(std::initializer_list<int32_t> v) {
  AnsiString s;
  for (int32_t x : v) s.append(reinterpret_cast<const char*>(&x), 4);
  return s;
}

TEST(ArrayColumn, ReadsTheSliceInRowMajorOrderWithTheServersBounds) {
  Stmt st;
  st.array_desc = Desc(blr_long, 4, {{1, 3}, {1, 2}});
  st.store[9] = Ints({11, 12, 21, 22, 31, 32});  // [1,1] [1,2] [2,1] ... as the server sends
  TIB_Column* a = st.Make(MakeVar(SQL_ARRAY + 1, 8, "AR"));
  EXPECT_TRUE(VarIsEmpty(a->GetAsVariant())) << "empty row";
  st.LoadId(a, 9);
  const Variant v = a->GetAsVariant();
  ASSERT_EQ(VarArrayDimCount(v), 2);
  EXPECT_EQ(VarArrayLowBound(v, 1), 1);
  EXPECT_EQ(VarArrayHighBound(v, 1), 3);
  EXPECT_EQ(VarArrayHighBound(v, 2), 2);
  for (int i = 1; i <= 3; ++i) {
    // The last index runs fastest: [2,1] is the third element of the slice and must read 21.
    // Swapped indexes would give a different number.
    for (int j = 1; j <= 2; ++j) EXPECT_EQ(VarArrayGet(v, {i, j}).AsInteger(), 10 * i + j);
  }
  EXPECT_EQ(VarType(v), varArray | varInteger);
  // The type text names the upper bounds, not the element counts.
  EXPECT_EQ(a->GetSQLTypeSource(true), "INTEGER[ 3, 2 ]");
  EXPECT_EQ(a->GetAsString(), "(ARRAY)");
  EXPECT_THROW(a->SetAsString("1"), EIB_ColumnError);

  // Other bounds with the same element counts write the same slice.
  Variant w = VarArrayCreate({0, 2, 0, 1}, varVariant);
  // Elements match by position, so w[0,1] lands in [1,2]. They are texts here, which also
  // exercises the conversion to the integer element type.
  for (int i = 0; i <= 2; ++i) {
    for (int j = 0; j <= 1; ++j) VarArrayPut(w, Variant(IntToStr(10 * (i + 1) + j + 1)), {i, j});
  }
  VarArrayPut(w, Variant(""), {0, 0});  // an empty text is 0
  a->SetAsVariant(w);
  // Six elements of 4 bytes. The node's buffer is what would be sent, so it is checked directly.
  EXPECT_EQ(a->Row()->GetBlobNode(0)->Size, 24);
  EXPECT_EQ(AnsiString(static_cast<char*>(a->Row()->GetBlobNode(0)->Buffer), 24), Ints({0, 12, 21, 22, 31, 32}));

  // Shape and element errors store nothing.
  struct Bad {
    Variant value;
    const char* message;
  };
  Variant text_element = w;
  // The bad element is the fourth of six, so the three before it convert well. The slice may be
  // replaced only after all have been converted.
  VarArrayPut(text_element, Variant("abc"), {1, 1});
  // The flat array has six elements, the same total as 3 by 2, and is still refused, because the
  // number of dimensions is compared and not just the size.
  const Bad bad[] = {
      {VarArrayCreate({0, 3, 0, 1}, varInteger), "Dimension has different number of elements"},
      {VarArrayCreate({0, 5}, varInteger), "Dimensions are different"},
      {Variant(3), "Variant must be of an array type"},
  };
  for (const Bad& b : bad) {
    try {
      a->SetAsVariant(b.value);
      ADD_FAILURE() << b.message;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), b.message);
    }
  }
  EXPECT_THROW(a->SetAsVariant(text_element), EConvertError) << "no silent 0 for a bad number";
  // 12 is the value from the last good write, so none of the refused ones reached the slice.
  EXPECT_EQ(VarArrayGet(a->GetAsVariant(), {1, 2}).AsInteger(), 12);

  a->SetAsVariant(Null());
  EXPECT_TRUE(a->GetIsNull());
  // Null comes back as an Empty variant, just as the row did before it was loaded.
  EXPECT_TRUE(VarIsEmpty(a->GetAsVariant()));
}

TEST(ArrayColumn, TextDateAndScaledElements) {
  Stmt st;
  st.array_desc = Desc(blr_text, 4, {{0, 1}});
  TIB_Column* chars = st.Make(MakeVar(SQL_ARRAY, 8, "CH"));
  st.fields.SetRowLoaded(true, false, false);
  // Text elements have a fixed width of 4: "ab" is padded and "abcdef" is cut without an error.
  // Reading keeps the padding.
  chars->SetAsVariant(VarArrayOf({Variant("ab"), Variant("abcdef")}));
  EXPECT_EQ(AnsiString(static_cast<char*>(chars->Row()->GetBlobNode(0)->Buffer), 8), "ab  abcd");
  EXPECT_EQ(VarArrayGet(chars->GetAsVariant(), {0}).AsString(), "ab  ");
  // The bounds are 0 to 1, so the text shows the upper bound 1 although there are two elements.
  EXPECT_EQ(chars->GetSQLTypeSource(true), "CHAR( 4 )[ 1 ]");

  st.array_desc = Desc(blr_sql_date, 4, {{1, 2}});
  TIB_Column* dates = st.Make(MakeVar(SQL_ARRAY, 8, "D"));
  st.fields.SetRowLoaded(true, false, false);
  // A date element may come as a date or as text. VarArrayOf counts from 0 and the field from 1,
  // and again the position decides.
  dates->SetAsVariant(VarArrayOf({Variant::FromDateTime(EncodeDate(1800, 1, 2)), Variant("24.12.2024")}));
  const Variant d = dates->GetAsVariant();
  EXPECT_EQ(VarArrayGet(d, {1}).AsDateTime(), EncodeDate(1800, 1, 2));
  EXPECT_EQ(VarArrayGet(d, {2}).AsDateTime(), EncodeDate(2024, 12, 24));

  st.array_desc = Desc(blr_long, 4, {{1, 2}}, -2);
  TIB_Column* amounts = st.Make(MakeVar(SQL_ARRAY, 8, "N"));
  st.fields.SetRowLoaded(true, false, false);
  // Elements are scaled like a numeric column: 12,34 is stored as 1234 and -0.5 as -50. Reading
  // divides again, so the result is compared as a double.
  amounts->SetAsVariant(VarArrayOf({Variant(CZ("12,34")), Variant(-0.5)}));
  EXPECT_EQ(AnsiString(static_cast<char*>(amounts->Row()->GetBlobNode(0)->Buffer), 8), Ints({1234, -50}));
  EXPECT_DOUBLE_EQ(VarArrayGet(amounts->GetAsVariant(), {1}).AsDouble(), 12.34);

  st.array_desc = Desc(blr_int64, 8, {{1, 2}});
  TIB_Column* wide = st.Make(MakeVar(SQL_ARRAY, 8, "W"));
  // Elements of type blr_int64 are refused on writing, even for values as small as 1 and 2.
  EXPECT_THROW(wide->SetAsVariant(VarArrayOf({Variant(1), Variant(2)})), Exception);
}

}  // namespace ib_columns_test
}  // namespace pelvar
