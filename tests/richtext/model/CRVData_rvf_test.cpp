// The native document format: a document of Czech text in several styles, a tab, a break, a
// UTF-16 item, checkpoints and a hint saved in text and in binary mode loads back equal item
// for item; the record framing (joined text records, continuation lines, version-less
// streams), style-reference warnings and the layout block's length rules.
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "platform/codepage.h"
#include "platform/filer.h"
#include "richtext/model/CRVData.h"
#include "richtext/model/CRVData_formats.h"
#include "richtext/model/RVFMisc.h"
#include "richtext/model/RVGraphics.h"
#include "richtext/model/RVImageList.h"
#include "richtext/model/RVItem.h"
#include "platform/sysutils.h"
#include "richtext/model/RVMarker.h"
#include "richtext/model/RVStyle_list.h"
#include "richtext/model/RVUni.h"

namespace pelvar {
namespace crvdata_rvf_test {

struct Doc {
  TRVStyle style{nullptr};
  TCustomRVData data;
  Doc() { data.SetRVStyle(&style); }
};

std::string Save(TCustomRVData& d, bool binary, TRVLayoutInfo* layout = nullptr) {
  TRVFOptions o = d.GetRVFOptions();
  o.Set(rvfoSaveBinary, binary);
  d.SetRVFOptions(o);
  TMemoryStream m;
  EXPECT_TRUE(d.SaveRVFToStream(m, false, layout, nullptr, clNone));
  return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
}

bool Load(TCustomRVData& d, const std::string& bytes, TRVLayoutInfo* layout = nullptr) {
  TMemoryStream m;
  m.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  m.SetPosition(0);
  TColor c = clNone;
  return d.LoadRVFFromStream(m, c, nullptr, layout);
}

void FillSample(TCustomRVData& d) {
  d.AddTextItem(CZ("Příliš žluťoučký kůň"), 0, 0);
  d.AddTextItem(CZ(" úpěl ďábelské ódy"), 1, -1);
  d.AddCheckpoint("kotva", true, TRVTag::FromInt(7));
  d.AddTextItem(CZ("Druhý odstavec"), 2, 1);
  auto tab = std::make_unique<TRVTabItemInfo>(&d);
  tab->StyleNo = rvsTab;
  tab->TextStyleNo = 3;
  tab->Leader = ".";
  tab->SetSameAsPrev(true);
  tab->ParaNo = 1;
  d.AddItem("", tab.release());
  d.AddTextItem("po tabu", 3, -1);
  auto br = std::make_unique<TRVBreakItemInfo>(&d);
  br->StyleNo = rvsBreak;
  br->LineWidth = 2;
  br->Color = clRed;
  d.AddItem("", br.release());
  d.AddTextItem("", 0, 0);  // an empty paragraph
  d.AddTextItem("line", 0, 0);
  d.GetItem(d.ItemCount() - 1)->SetBR(true);
  d.GetItem(d.ItemCount() - 1)->Hint = "a \"quoted\" hint";
  // UTF-16 in a Unicode style: a character outside Windows-1250.
  TFontInfo* u = d.GetRVStyle()->TextStyles()->Add();
  u->Unicode = true;
  d.AddTextItem(RVU_WideStringToRawUnicode(u"Ωmega"), d.GetRVStyle()->TextStyles()->Count() - 1, 0);
  d.GetItem(d.ItemCount() - 1)->ItemOptions.Include(rvioUnicodeText);
}

void ExpectSameItems(TCustomRVData& a, TCustomRVData& b) {
  ASSERT_EQ(a.ItemCount(), b.ItemCount());
  for (int32_t i = 0; i < a.ItemCount(); ++i) {
    SCOPED_TRACE(i);
    TCustomRVItemInfo* x = a.GetItem(i);
    TCustomRVItemInfo* y = b.GetItem(i);
    EXPECT_EQ(x->StyleNo, y->StyleNo);
    EXPECT_EQ(x->ParaNo, y->ParaNo);
    EXPECT_EQ(x->ItemOptions.ToBits(), y->ItemOptions.ToBits());
    EXPECT_EQ(a.GetItemTextRaw(i), b.GetItemTextRaw(i));
    EXPECT_EQ(x->Tag.Int, y->Tag.Int);
    EXPECT_EQ(x->Hint, y->Hint);
    EXPECT_EQ(x->Checkpoint != nullptr, y->Checkpoint != nullptr);
    if (x->Checkpoint && y->Checkpoint) {
      EXPECT_EQ(x->Checkpoint->Name, y->Checkpoint->Name);
      EXPECT_EQ(x->Checkpoint->RaiseEvent, y->Checkpoint->RaiseEvent);
      EXPECT_EQ(x->Checkpoint->Tag.Int, y->Checkpoint->Tag.Int);
    }
    if (auto* t = dynamic_cast<TRVTabItemInfo*>(x)) {
      auto* u = dynamic_cast<TRVTabItemInfo*>(y);
      ASSERT_NE(u, nullptr);
      EXPECT_EQ(t->TextStyleNo, u->TextStyleNo);
      EXPECT_EQ(t->Leader, u->Leader);
    }
    if (auto* t = dynamic_cast<TRVBreakItemInfo*>(x)) {
      auto* u = dynamic_cast<TRVBreakItemInfo*>(y);
      ASSERT_NE(u, nullptr);
      EXPECT_EQ(t->LineWidth, u->LineWidth);
      EXPECT_EQ(t->Color, u->Color);
    }
  }
}

TEST(RVFFormat, RoundTripInTextAndBinaryMode) {
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "text");
    Doc a;
    FillSample(a.data);
    const std::string bytes = Save(a.data, binary);
    Doc b;
    b.style.TextStyles()->Add()->Unicode = true;
    ASSERT_TRUE(Load(b.data, bytes)) << bytes;
    ExpectSameItems(a.data, b.data);
    EXPECT_EQ(b.data.GetRVFWarnings(), 0u);
    if (binary) {
      // The UTF-16 line is raw UTF-16LE ended by U+2029.
      EXPECT_NE(bytes.find(std::string("\xA9\x03m\0e\0g\0a\0\x29\x20", 12)), std::string::npos);
    } else {
      EXPECT_NE(bytes.find("0 8 3 0\r\nA9036D00650067006100\r\n"), std::string::npos) << bytes;
    }
  }
}

TEST(RVFFormat, FramingOfTextRecords) {
  Doc d;
  d.data.AddTextItem("one", 0, 0);
  d.data.AddTextItem("two", 0, 0);
  d.data.AddTextItem("cont", 0, -1);
  EXPECT_EQ(Save(d.data, false), "-8 1 3\r\n0 2 0 0 0 0\r\none\r\ntwo\r\n0 1 -1 1 0 0\r\ncont\r\n");
  Doc e;
  EXPECT_TRUE(Load(e.data, "-8 1 3\r\n0 0 0 0 0 0\r\n"));  // an empty record
  EXPECT_EQ(e.data.ItemCount(), 0);
  // Without a version record there is no options field; lone LF line ends are accepted.
  Doc f;
  ASSERT_TRUE(Load(f.data, "0 2 0 0 0\nab\ncd\n"));
  ASSERT_EQ(f.data.ItemCount(), 2);
  EXPECT_EQ(f.data.GetItemTextRaw(1), "cd");
  EXPECT_TRUE(f.data.IsParaStart(1));
  // A continuation right after a full-line item starts a paragraph with style 0.
  Doc g;
  ASSERT_TRUE(Load(g.data, "-8 1 3\r\n-1 0 0 0 0 0 -1 0 1\r\n0 1 -1 1 0 0\r\nx\r\n"));
  ASSERT_EQ(g.data.ItemCount(), 2);
  EXPECT_TRUE(g.data.IsParaStart(1));
  EXPECT_EQ(g.data.GetItemPara(1), 0);
}

TEST(RVFFormat, UnknownStylesWarnAndConvertOrFail) {
  const std::string s = "-8 1 3\r\n7 1 0 0 0 0\r\nx\r\n";
  Doc a;
  EXPECT_FALSE(Load(a.data, s));
  EXPECT_EQ(a.data.GetRVFWarnings() & rvfwConvUnknownStyles, rvfwConvUnknownStyles);
  Doc b;
  TRVFOptions o;
  o.Include(rvfoConvUnknownStylesToZero);
  b.data.SetRVFOptions(o);
  ASSERT_TRUE(Load(b.data, s));
  EXPECT_EQ(b.data.GetItemStyle(0), 0);
  EXPECT_EQ(b.data.GetRVFWarnings() & rvfwConvUnknownStyles, rvfwConvUnknownStyles);
  // UTF-16 text in a single-byte style becomes Windows-1250 text (warning 32).
  Doc u;
  ASSERT_TRUE(Load(u.data, "-8 1 3\r\n0 1 0 8 3 0\r\n61000D01\r\n"));
  EXPECT_EQ(u.data.GetItemTextRaw(0), CZ("ač"));
  EXPECT_EQ(u.data.GetRVFWarnings(), rvfwConvFromUnicode);
  // Truncated record: false, what was read stays.
  Doc c;
  EXPECT_FALSE(Load(c.data, "-8 1 3\r\n0 1 0 0 0 0\r\nok\r\n0 3 0 0 0 0\r\nx\r\n"));
  EXPECT_EQ(c.data.ItemCount(), 1);
}

TEST(RVFFormat, CheckpointAtTheEndBecomesPending) {
  Doc a;
  a.data.AddTextItem("x", 0, 0);
  a.data.AddCheckpoint("end", false, TRVTag::FromInt(0));
  const std::string bytes = Save(a.data, false);
  Doc b;
  ASSERT_TRUE(Load(b.data, bytes));
  ASSERT_NE(b.data.NotAddedCP(), nullptr);
  EXPECT_EQ(b.data.NotAddedCP()->Name, "end");
}

TEST(RVFFormat, LayoutBlockLengths) {
  Doc a;
  a.data.AddTextItem("x", 0, 0);
  TRVFOptions o;
  o.Include(rvfoSaveLayout).Include(rvfoLoadLayout);
  a.data.SetRVFOptions(o);
  TRVLayoutInfo l;
  l.LeftMargin = 5;
  l.MaxTextWidth = 600;
  l.BiDiMode = rvbdRightToLeft;
  for (bool binary : {false, true}) {
    const std::string bytes = Save(a.data, binary, &l);
    Doc b;
    b.data.SetRVFOptions(o);
    TRVLayoutInfo r;
    ASSERT_TRUE(Load(b.data, bytes, &r));
    EXPECT_TRUE(r.Loaded);
    EXPECT_EQ(r.LeftMargin, 5);
    EXPECT_EQ(r.MaxTextWidth, 600);
    EXPECT_EQ(r.BiDiMode, rvbdRightToLeft);
  }
  auto block = [](int32_t len) {
    std::string b(8, '\0');
    b[4] = static_cast<char>(len);
    b += std::string(static_cast<size_t>(std::max(len, 0)), '\0');
    b[8] = 9;
    return b;
  };
  TRVLayoutInfo r;
  r.LoadBinary(block(30));  // five unknown bytes skipped
  EXPECT_EQ(r.LeftMargin, 9);
  EXPECT_THROW(r.LoadBinary(block(24)), EDocViewError);
  TRVLayoutInfo p;
  std::string b41 = block(41);
  b41[8 + 25 + 8] = 3;  // FirstParaListNo
  p.LoadBinary(b41);
  EXPECT_EQ(p.FirstParaListNo, 3);
}

}  // namespace crvdata_rvf_test
}  // namespace pelvar

namespace pelvar {
namespace crvdata_rvf_test {

TEST(RVFFormat, StyleTablesTravelWithTheDocument) {
  Doc a;
  TFontInfo* f = a.style.TextStyles()->Add();
  f->FontName = "Georgia";
  f->Size = 17;
  f->Style.Include(fsItalic);
  TParaInfo* p = a.style.ParaStyles()->Add();
  p->LeftIndent = 33;
  a.data.AddTextItem("x", a.style.TextStyles()->Count() - 1, a.style.ParaStyles()->Count() - 1);
  TRVFOptions o;
  o.Include(rvfoSaveTextStyles).Include(rvfoSaveParaStyles);
  a.data.SetRVFOptions(o);
  a.data.SetFlags(0x100);
  for (bool binary : {false, true}) {
    const std::string bytes = Save(a.data, binary);
    Doc b;
    ASSERT_TRUE(Load(b.data, bytes)) << bytes;
    ASSERT_EQ(b.style.TextStyles()->Count(), a.style.TextStyles()->Count());
    ASSERT_EQ(b.style.ParaStyles()->Count(), a.style.ParaStyles()->Count());
    TFontInfo* g = b.style.TextStyles()->Items(b.data.GetItemStyle(0));
    EXPECT_EQ(g->FontName, "Georgia");
    EXPECT_EQ(g->Size, 17);
    EXPECT_TRUE(g->Style.Contains(fsItalic));
    EXPECT_EQ(b.style.ParaStyles()->Items(b.data.GetItemPara(0))->LeftIndent, 33);
  }
  // Inserted into another document, the styles are merged in: an equal style is reused, a
  // missing one added, and the items renumbered to them.
  {
    const std::string bytes = Save(a.data, false);
    Doc e;
    e.data.AddTextItem("before", 0, 0);
    TMemoryStream m;
    m.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    m.SetPosition(0);
    int32_t index = 1;
    TColor c = clNone;
    ASSERT_TRUE(e.data.InsertRVFFromStream(m, index, nullptr, nullptr, c, false, false, false, 0));
    ASSERT_EQ(e.data.ItemCount(), 2);
    EXPECT_EQ(e.style.TextStyles()->Count(), a.style.TextStyles()->Count());
    EXPECT_EQ(e.style.TextStyles()->Items(e.data.GetItemStyle(1))->FontName, "Georgia");
    EXPECT_EQ(e.style.ParaStyles()->Items(e.data.GetItemPara(1))->LeftIndent, 33);
    // A second insertion adds nothing more.
    m.SetPosition(0);
    index = 2;
    ASSERT_TRUE(e.data.InsertRVFFromStream(m, index, nullptr, nullptr, c, false, false, false, 0));
    EXPECT_EQ(e.style.TextStyles()->Count(), a.style.TextStyles()->Count());
    EXPECT_EQ(e.style.ParaStyles()->Count(), a.style.ParaStyles()->Count());
  }
  // A style table that does not start with the collection marker fails the read.
  Doc c;
  EXPECT_FALSE(Load(c.data, "-8 1 3\r\n-9 2 0 0 0 0 1\r\nstyle\r\n0100\r\n"));
}

}  // namespace crvdata_rvf_test
}  // namespace pelvar

namespace pelvar {
namespace crvdata_rvf_test {

// Item text the line framing cannot carry as it stands (a CR or LF in single-byte text,
// U+2029 in UTF-16 text written raw) gets a record of its own that reads back unchanged;
// the items around it keep their records.
TEST(RVFFormat, TextThatBreaksTheLineFramingReadsBack) {
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "text");
    Doc a;
    TFontInfo* u = a.style.TextStyles()->Add();
    u->Unicode = true;
    const int32_t uni = a.style.TextStyles()->Count() - 1;
    a.data.AddTextItem("first", 0, 0);
    a.data.AddTextItem("line\r\nbreak", 0, 0);
    a.data.AddTextItem("lone\rcr", 0, 0);
    a.data.AddTextItem("after", 0, 0);
    a.data.AddTextItem(RVU_WideStringToRawUnicode(u"a\u2029b"), uni, 0);
    a.data.GetItem(a.data.ItemCount() - 1)->ItemOptions.Include(rvioUnicodeText);
    a.data.AddTextItem(RVU_WideStringToRawUnicode(u"end"), uni, -1);
    a.data.GetItem(a.data.ItemCount() - 1)->ItemOptions.Include(rvioUnicodeText);
    const std::string bytes = Save(a.data, binary);
    Doc b;
    b.style.TextStyles()->Add()->Unicode = true;
    ASSERT_TRUE(Load(b.data, bytes)) << bytes;
    ExpectSameItems(a.data, b.data);
  }
}


// A binary block stands only where a record takes binary data (text, style tables, a
// picture's or control's data); in place of a checkpoint's name, an item's name or one of
// its properties it is not read as one, so no line break gets into a name or a hint, and
// whatever was read writes and reads back.
TEST(RVFFormat, BlocksOnlyWhereBinaryDataGoes) {
  auto block = [](const std::string& b) {
    const uint32_t n = static_cast<uint32_t>(b.size());
    return std::string(reinterpret_cast<const char*>(&n), 4) + b;
  };
  const std::string cases[] = {
      "-8 1 3\r\n-1 1 0 0 2 0 0 0 1\r\n" + block("hint=a\r\nb"),                 // break's hint
      "-8 1 3\r\n-2 1 0 0 2 0 1 0\r\n" + block("a\r\nb") + "0 1 0 0 0 0\r\nx\r\n",  // checkpoint name
      "-8 1 3\r\n-3 1 0 0 2 0 0\r\n" + block("name\r\n"),                          // picture's name
      "-8 1 3\r\n-12 1 0 0 2 0 0\r\n" + block("hint=\r"),                           // tab's hint
  };
  for (const std::string& c : cases) {
    SCOPED_TRACE(c);
    Doc a;
    (void)Load(a.data, c);
    for (int32_t i = 0; i < a.data.ItemCount(); ++i)
      EXPECT_EQ(a.data.GetItem(i)->Hint.find_first_of("\r\n"), AnsiString::npos);
    for (bool binary : {false, true}) {
      Doc b;
      ASSERT_TRUE(Load(b.data, Save(a.data, binary)));
      EXPECT_EQ(b.data.ItemCount(), a.data.ItemCount());
    }
  }
  // A picture's data does come as a block.
  Doc p;
  p.data.AddItem("pic", new TRVGraphicItemInfo(&p.data, std::make_unique<TBitmap>(2, 2), 0));
  TRVFOptions o;
  o.Include(rvfoSavePicturesBody);
  p.data.SetRVFOptions(o);
  Doc q;
  ASSERT_TRUE(Load(q.data, Save(p.data, true)));
  auto* g = dynamic_cast<TRVGraphicItemInfo*>(q.data.GetItem(0));
  ASSERT_NE(g, nullptr);
  ASSERT_NE(g->Image, nullptr);
  EXPECT_EQ(g->Image->Width(), 2);
}

class TRVFTestControl : public TComponent {
 public:
  using TComponent::TComponent;
  int32_t Level = 0;
  AnsiString Caption;
  void DefinePublished(TPublishedProperties& p) override {
    p.Integer("Level", Level, 0);
    p.String("Caption", Caption);
  }
};

// Control items: with rvfoSaveControlsBody a streamable control is written with its class
// and properties and read back as a new control of that class; without it (or without a
// control) the name alone is written and the owner is asked for the control by name. A
// class not registered here warns (2) and fails unless rvfoIgnoreUnknownCtrls.
TEST(RVFFormat, ControlItemsTravelWithTheirControlOrByName) {
  RegisterClass<TRVFTestControl>("TRVFTestControl");
  // A new control for each document: its item owns it.
  auto make = [&](Doc& d) {
    d.data.AddTextItem("before", 0, 0);
    auto* control = new TRVFTestControl(nullptr);
    control->Level = 7;
    control->Caption = CZ("Uložit");
    auto* item = new TRVControlItemInfo(&d.data);
    item->StyleNo = rvsComponent;
    item->Control = control;
    item->VAlign = 1;
    item->ResizableFlag = true;
    item->Visible = false;
    item->Tag = TRVTag::FromInt(5);
    item->ParaNo = -1;
    d.data.AddItem("tlacitko", item);
  };
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "text");
    Doc a;
    make(a);
    TRVFOptions o;
    o.Include(rvfoSaveControlsBody);
    a.data.SetRVFOptions(o);
    Doc b;
    ASSERT_TRUE(Load(b.data, Save(a.data, binary)));
    ASSERT_EQ(b.data.ItemCount(), 2);
    auto* item = dynamic_cast<TRVControlItemInfo*>(b.data.GetItem(1));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(b.data.GetItemTextRaw(1), "tlacitko");
    EXPECT_EQ(item->VAlign, 1);
    EXPECT_TRUE(item->ResizableFlag);
    EXPECT_FALSE(item->Visible);
    EXPECT_FALSE(b.data.IsParaStart(1));
    auto* read = dynamic_cast<TRVFTestControl*>(item->Control);
    ASSERT_NE(read, nullptr);
    EXPECT_NE(read, dynamic_cast<TRVControlItemInfo*>(a.data.GetItem(1))->Control);
    EXPECT_EQ(read->Level, 7);
    EXPECT_EQ(read->Caption, CZ("Uložit"));
  }
  // By name: the owner gives the control.
  {
    Doc a;
    make(a);
    const std::string bytes = Save(a.data, false);
    EXPECT_NE(bytes.find("-5 3 -1 1 1 5 1\r\ntlacitko\r\nresizable=1\r\nvisible=0\r\n"), std::string::npos) << bytes;
    Doc b;
    AnsiString asked;
    int32_t tag = 0;
    TObject* given = nullptr;
    b.data.OnRVFControlNeeded = [&](const AnsiString& name, const TRVTag& t) -> TObject* {
      asked = name;
      tag = t.Int;
      return given = new TRVFTestControl(nullptr);
    };
    ASSERT_TRUE(Load(b.data, bytes));
    EXPECT_EQ(asked, "tlacitko");
    EXPECT_EQ(tag, 5);
    ASSERT_NE(given, nullptr);
    EXPECT_EQ(dynamic_cast<TRVControlItemInfo*>(b.data.GetItem(1))->Control, given);
  }
  // A class this program does not know.
  {
    Doc a;
    make(a);
    TRVFOptions o;
    o.Include(rvfoSaveControlsBody);
    a.data.SetRVFOptions(o);
    const std::string bytes = Save(a.data, false);
    UnRegisterClass("TRVFTestControl");
    Doc b;
    EXPECT_FALSE(Load(b.data, bytes));
    EXPECT_EQ(b.data.GetRVFWarnings() & 2, 2u);
    Doc c;
    TRVFOptions ignore;
    ignore.Include(rvfoIgnoreUnknownCtrls);
    c.data.SetRVFOptions(ignore);
    ASSERT_TRUE(Load(c.data, bytes));
    // The item that got no control is left out.
    ASSERT_EQ(c.data.ItemCount(), 1);
    EXPECT_EQ(dynamic_cast<TRVControlItemInfo*>(c.data.GetItem(0)), nullptr);
  }
  UnRegisterClass("TRVFTestControl");
}

// A style table after items (a writer puts it first): in a whole document it is merged
// into the style sheet rather than replacing it, so every item keeps a style that exists
// and the items after the table get its styles.
TEST(RVFFormat, StyleTableAfterItemsKeepsTheirStyles) {
  Doc small;
  while (small.style.TextStyles()->Count() > 1) small.style.TextStyles()->Delete(1);
  small.style.TextStyles()->Add()->FontName = "Georgia";
  small.data.AddTextItem("g", 1, 0);
  TRVFOptions o;
  o.Include(rvfoSaveTextStyles);
  small.data.SetRVFOptions(o);
  small.data.SetFlags(0x100);
  const std::string tail = Save(small.data, false);  // version, table of 2 styles, item
  Doc a;
  const int32_t last = a.style.TextStyles()->Count() - 1;
  ASSERT_GT(last, 2);
  const std::string bytes = "-8 1 3\r\n" + std::to_string(last) + " 1 0 0 0 0\r\nfirst\r\n" + tail;
  ASSERT_TRUE(Load(a.data, bytes)) << bytes;
  ASSERT_EQ(a.data.ItemCount(), 2);
  for (int32_t i = 0; i < a.data.ItemCount(); ++i) EXPECT_LT(a.data.GetItemStyle(i), a.style.TextStyles()->Count());
  EXPECT_EQ(a.data.GetItemStyle(0), last);
  EXPECT_EQ(a.style.TextStyles()->Items(a.data.GetItemStyle(1))->FontName, "Georgia");
}

// ParaNo -1 continues a line; any other negative number is an unknown paragraph style,
// for text and other items alike.
TEST(RVFFormat, NegativeParagraphOtherThanContinuationIsUnknown) {
  for (const char* s : {"-8 1 3\r\n0 1 -10 0 0 0\r\nx\r\n", "-8 1 3\r\n-1 0 -3 0 0 0 255 0 2\r\n"}) {
    SCOPED_TRACE(s);
    Doc a;
    EXPECT_FALSE(Load(a.data, s));
    EXPECT_EQ(a.data.ItemCount(), 0);
    EXPECT_EQ(a.data.GetRVFWarnings() & rvfwConvUnknownStyles, rvfwConvUnknownStyles);
    Doc b;
    TRVFOptions o;
    o.Include(rvfoConvUnknownStylesToZero);
    b.data.SetRVFOptions(o);
    ASSERT_TRUE(Load(b.data, s));
    ASSERT_EQ(b.data.ItemCount(), 1);
    EXPECT_EQ(b.data.GetItemPara(0), 0);
  }
}

// A document whose selection runs from a given character of a given item to the end (or
// to a given character of a given item).
class TSelectedFrom : public TCustomRVData {
 public:
  int32_t first = 0, first_offs = 1;
  int32_t last = -1, last_offs = 0;
  void GetSelectionBounds(int32_t kind, int32_t& a, int32_t& ao, int32_t& b, int32_t& bo, TRVMultiDrawItemPart*& sp,
                          TRVMultiDrawItemPart*& ep) override {
    TCustomRVData::GetSelectionBounds(kind, a, ao, b, bo, sp, ep);
    if (kind == 0) return;
    a = first;
    ao = first_offs;
    if (last >= 0) {
      b = last;
      bo = last_offs;
    }
  }
};

// A selection that starts inside a list paragraph keeps its list: the paragraph's marker
// is saved first and the selected text continues the marker's line, whether the selection
// starts at an item or inside one.
TEST(RVFFormat, SelectionInsideAListParagraphKeepsItsMarker) {
  for (int32_t offs : {1, 3}) {
    SCOPED_TRACE(offs);
    TRVStyle style(nullptr);
    TRVListLevel* level = style.ListStyles()->Add()->Levels()->Add();
    level->ListType = rvlstDecimal;
    level->FormatString = "%0:s.";
    TSelectedFrom d;
    d.SetRVStyle(&style);
    d.AddTextItem("before", 0, 0);
    auto* m = new TRVMarkerItemInfo(&d);
    m->StyleNo = rvsListMarker;
    m->ListNo = 0;
    m->Level = 0;
    m->ParaNo = 1;
    d.AddItem("", m);
    d.AddMarkerInList(d.ItemCount() - 1);
    d.AddTextItem("one ", 0, -1);
    d.AddTextItem("two", 1, -1);
    d.AddTextItem("next", 0, 0);
    d.first = 3;  // "two"
    d.first_offs = offs;
    TMemoryStream out;
    ASSERT_TRUE(d.SaveRVFToStream(out, true, nullptr, nullptr, clNone));
    TCustomRVData back;
    back.SetRVStyle(&style);
    out.SetPosition(0);
    TColor c = clNone;
    ASSERT_TRUE(back.LoadRVFFromStream(out, c, nullptr, nullptr));
    ASSERT_EQ(back.ItemCount(), 3);
    EXPECT_EQ(back.GetItem(0)->StyleNo, rvsListMarker);
    EXPECT_EQ(back.GetItemPara(0), 1);
    EXPECT_EQ(back.GetItemTextRaw(1), offs == 1 ? "two" : "o");
    EXPECT_FALSE(back.IsFromNewLine(1));
    EXPECT_EQ(back.GetItemStyle(1), 1);
    EXPECT_EQ(back.GetItemPara(1), 1);
    EXPECT_TRUE(back.IsParaStart(2));
  }
}
}  // namespace crvdata_rvf_test
}  // namespace pelvar

namespace pelvar {
namespace crvdata_rvf_test {

// A document of a two-level list whose only marker stands at level 1, saved in text mode.
struct ListDoc {
  TRVStyle style{nullptr};
  TCustomRVData data;
  ListDoc() {
    data.SetRVStyle(&style);
    TRVListInfo* list = style.ListStyles()->Add();
    TRVListLevel* outer = list->Levels()->Add();
    outer->ListType = rvlstDecimal;
    outer->FormatString = "%0:s.";
    TRVListLevel* inner = list->Levels()->Add();
    inner->ListType = rvlstDecimal;
    inner->FormatString = "%0:s.%1:s";
    TRVFOptions o = data.GetRVFOptions();
    data.SetRVFOptions(o.Include(rvfoSaveLayout).Include(rvfoLoadLayout));
  }
  TRVMarkerItemInfo* Marker() { return dynamic_cast<TRVMarkerItemInfo*>(data.GetItem(0)); }
  void Fill() {
    auto* m = new TRVMarkerItemInfo(&data);
    m->StyleNo = rvsListMarker;
    m->ListNo = 0;
    m->Level = 1;
    m->ParaNo = 0;
    data.AddItem("", m);
    data.AddMarkerInList(0);
    data.AddTextItem("item", 0, -1);
  }
};

// The preceding-markers record of the markers given as (ListNo, Level, Counter), in text
// (hex) or binary form.
std::string PrevMarkersRecord(const std::vector<std::array<int32_t, 3>>& markers, bool binary) {
  std::string body;
  auto put = [&](int32_t v) {
    for (int i = 0; i < 4; ++i) body.push_back(static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF));
  };
  put(0);
  put(static_cast<int32_t>(markers.size()));
  for (const auto& m : markers) {
    put(m[0]);
    put(m[1]);
    body.push_back('\0');  // Reset
    put(1);                // StartFrom
    put(m[2]);
  }
  if (binary) {
    std::string size;
    std::swap(size, body);
    put(static_cast<int32_t>(size.size()));
    return "-9 2 0 0 2 0 6\r\n\r\n" + body + size;
  }
  static const char* digits = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : body) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return "-9 2 0 0 0 0 6\r\n\r\n" + hex + "\r\n";
}

// A document saved after the markers of the part before it: loaded whole, the numbered
// text of its level-1 marker takes the outer number from those markers ("3.1", not the
// level's start "1.1"), and saved again it keeps the record, in text and in binary mode.
TEST(RVFFormat, PrecedingListMarkersAreKeptAndContinueTheNumbering) {
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "text");
    ListDoc a;
    a.Fill();
    ASSERT_EQ(a.Marker()->DisplayString, "1.1");
    std::string bytes = Save(a.data, false);
    const std::string version = "-8 1 3\r\n";
    ASSERT_EQ(bytes.compare(0, version.size(), version), 0);
    const std::string record = PrevMarkersRecord({{0, 0, 2}, {0, 0, 3}}, binary);
    bytes.insert(version.size(), record);

    ListDoc b;
    ASSERT_TRUE(Load(b.data, bytes));
    ASSERT_EQ(b.data.ItemCount(), 2);
    ASSERT_NE(b.Marker(), nullptr);
    EXPECT_EQ(b.Marker()->DisplayString, "3.1");
    ASSERT_NE(b.data.GetPrevMarkers(), nullptr);
    EXPECT_EQ(b.data.GetPrevMarkers()->size(), 2u);

    // Saved in the same mode, the record is written as it was read.
    const std::string again = Save(b.data, binary);
    EXPECT_NE(again.find(record), std::string::npos);
    ListDoc c;
    ASSERT_TRUE(Load(c.data, again));
    EXPECT_EQ(c.Marker()->DisplayString, "3.1");

    // Without the option the record is not read; a cleared document continues nothing.
    ListDoc d;
    TRVFOptions o = d.data.GetRVFOptions();
    d.data.SetRVFOptions(o.Exclude(rvfoLoadLayout));
    ASSERT_TRUE(Load(d.data, bytes));
    EXPECT_EQ(d.Marker()->DisplayString, "1.1");
    EXPECT_EQ(d.data.GetPrevMarkers(), nullptr);
    c.data.Clear();
    EXPECT_EQ(c.data.GetPrevMarkers(), nullptr);
    EXPECT_EQ(Save(c.data, binary).find("0 6\r\n"), std::string::npos);
  }
}

// A preceding marker of a list style the document lacks counts in no list (warning 4); a
// record that is not a marker list fails the read.
TEST(RVFFormat, PrecedingListMarkersOfUnknownListsAndBrokenRecords) {
  ListDoc a;
  a.Fill();
  const std::string saved = Save(a.data, false);
  std::string bytes = saved;
  bytes.insert(8, PrevMarkersRecord({{0, 0, 4}, {5, 0, 9}}, false));
  ListDoc b;
  ASSERT_TRUE(Load(b.data, bytes));
  EXPECT_EQ(b.data.GetRVFWarnings() & rvfwConvUnknownStyles, rvfwConvUnknownStyles);
  ASSERT_NE(b.data.GetPrevMarkers(), nullptr);
  EXPECT_EQ((*b.data.GetPrevMarkers())[1]->ListNo, -1);
  EXPECT_EQ(b.Marker()->DisplayString, "4.1");
  std::string broken = saved;
  broken.insert(8, "-9 2 0 0 0 0 6\r\n\r\n0000\r\n");
  ListDoc c;
  EXPECT_FALSE(Load(c.data, broken));
}

// An item kind that reads no body lines: it writes a name, a text line and a binary block
// holding line breaks and text that looks like a record.
class TSkippedBodyItem : public TRVNonTextItemInfo {
 public:
  explicit TSkippedBodyItem(TCustomRVData* d) : TRVNonTextItemInfo(d) {}
  std::unique_ptr<TCustomRVItemInfo> NewInstance(TCustomRVData* d) const override {
    return std::make_unique<TSkippedBodyItem>(d);
  }
  bool GetBoolValue(int32_t ordinal) const override {
    return ordinal == 2 ? false : TRVNonTextItemInfo::GetBoolValue(ordinal);
  }
  void SaveRVF(TStream& stream, TCustomRVData*, int32_t, int32_t para_no, const AnsiString&, int32_t, bool) override {
    RVFWriteLine(stream, Format("%d %d %d %d %d %d", {StyleNo, 3, para_no, 0, 2, 0}));
    RVFWriteLine(stream, "name");
    RVFWriteLine(stream, "a line of its own");
    const std::string block = "x\r\n0 1 0 0 0 0\r\nghost";
    const int32_t n = static_cast<int32_t>(block.size());
    stream.WriteBuffer(&n, 4);
    stream.WriteBuffer(block.data(), n);
  }
};

TEST(RVFFormat, BodyLinesOfAKindThatReadsNoneArePassedOver) {
  constexpr int32_t kKind = -81;
  RegisterRVItemClass<TSkippedBodyItem>(kKind);
  Doc a;
  a.data.AddTextItem("before", 0, 0);
  auto* item = new TSkippedBodyItem(&a.data);
  item->StyleNo = kKind;
  item->ParaNo = -1;  // on the line of "before"
  a.data.AddItem("", item);
  a.data.AddTextItem("after", 1, 0);
  const std::string bytes = Save(a.data, false);
  Doc b;
  ASSERT_TRUE(Load(b.data, bytes)) << bytes;
  ASSERT_EQ(b.data.ItemCount(), 3) << bytes;
  EXPECT_EQ(b.data.GetItemTextRaw(0), "before");
  EXPECT_NE(dynamic_cast<TSkippedBodyItem*>(b.data.GetItem(1)), nullptr);
  EXPECT_FALSE(b.data.IsParaStart(1));
  EXPECT_EQ(b.data.GetItemTextRaw(2), "after");
  EXPECT_EQ(b.data.GetItemStyle(2), 1);
  EXPECT_TRUE(b.data.IsParaStart(2));
  // A stream that ends inside the passed-over lines fails.
  Doc c;
  EXPECT_FALSE(Load(c.data, bytes.substr(0, bytes.find("ghost"))));
}

}  // namespace crvdata_rvf_test
}  // namespace pelvar

namespace pelvar {
namespace crvdata_rvf_test {

// Deleting unused list styles keeps the lists the preceding markers run in and renumbers
// them with the document's own: saved and loaded again, the numbering still continues.
TEST(RVFFormat, DeletingUnusedListStylesKeepsThePrecedingMarkersLists) {
  TRVStyle style(nullptr);
  TRVListInfo* unused = style.ListStyles()->Add();
  unused->Levels()->Add();
  unused->Standard = false;
  TRVListInfo* list = style.ListStyles()->Add();
  for (const char* format : {"%0:s.", "%0:s.%1:s"}) {
    TRVListLevel* level = list->Levels()->Add();
    level->ListType = rvlstDecimal;
    level->FormatString = format;
  }
  auto make = [&](TCustomRVData& d) {
    d.SetRVStyle(&style);
    TRVFOptions o = d.GetRVFOptions();
    d.SetRVFOptions(o.Include(rvfoSaveLayout).Include(rvfoLoadLayout));
  };
  TCustomRVData a;
  make(a);
  auto* m = new TRVMarkerItemInfo(&a);
  m->StyleNo = rvsListMarker;
  m->ListNo = 1;
  m->Level = 1;
  m->ParaNo = 0;
  a.AddItem("", m);
  a.AddMarkerInList(0);
  a.AddTextItem("item", 0, -1);
  std::string bytes = Save(a, false);
  bytes.insert(8, PrevMarkersRecord({{1, 0, 3}}, false));
  TCustomRVData b;
  make(b);
  ASSERT_TRUE(Load(b, bytes));
  b.DeleteUnusedStyles(false, false, true);
  ASSERT_EQ(style.ListStyles()->Count(), 1);
  ASSERT_NE(b.GetPrevMarkers(), nullptr);
  EXPECT_EQ((*b.GetPrevMarkers())[0]->ListNo, 0);
  TCustomRVData c;
  make(c);
  ASSERT_TRUE(Load(c, Save(b, false)));
  auto* read = dynamic_cast<TRVMarkerItemInfo*>(c.GetItem(0));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->ListNo, 0);
  EXPECT_EQ(read->DisplayString, "3.1");
}

}  // namespace crvdata_rvf_test
}  // namespace pelvar

namespace pelvar {
namespace crvdata_rvf_test {

// Sets a family-wide switch for one test and puts it back.
class SwitchGuard {
 public:
  SwitchGuard(bool& sw, bool value) : sw_(sw), old_(sw) { sw_ = value; }
  ~SwitchGuard() { sw_ = old_; }
  SwitchGuard(const SwitchGuard&) = delete;
  SwitchGuard& operator=(const SwitchGuard&) = delete;

 private:
  bool& sw_;
  bool old_;
};

// A saved selection that starts after markers of a numbered list carries those markers:
// loaded as a document it numbers on from them ("2.", "3." and, one level down, "2.2"),
// in text and in binary mode, whether it starts inside a list paragraph or at its marker.
// Inserted into a document, the record is not read.
TEST(RVFFormat, SelectionAfterListMarkersKeepsItsNumbering) {
  TRVStyle style(nullptr);
  TRVListInfo* list = style.ListStyles()->Add();
  for (const char* format : {"%0:s.", "%0:s.%1:s"}) {
    TRVListLevel* level = list->Levels()->Add();
    level->ListType = rvlstDecimal;
    level->FormatString = format;
  }
  auto options = [](TCustomRVData& d, bool binary) {
    TRVFOptions o = d.GetRVFOptions();
    d.SetRVFOptions(o.Include(rvfoSaveLayout).Include(rvfoLoadLayout).Set(rvfoSaveBinary, binary));
  };
  // "1. alpha", "2. beta", "2.1 beta 1", "2.2 beta 2", "3. gamma" after a title.
  TSelectedFrom d;
  d.SetRVStyle(&style);
  d.AddTextItem("title", 0, 0);
  for (const auto& [level, text] : std::vector<std::pair<int32_t, const char*>>{
           {0, "alpha"}, {0, "beta"}, {1, "beta 1"}, {1, "beta 2"}, {0, "gamma"}}) {
    auto* m = new TRVMarkerItemInfo(&d);
    m->StyleNo = rvsListMarker;
    m->ListNo = 0;
    m->Level = level;
    m->ParaNo = 0;
    d.AddItem("", m);
    d.AddMarkerInList(d.ItemCount() - 1);
    d.AddTextItem(text, 0, -1);
  }
  ASSERT_EQ(dynamic_cast<TRVMarkerItemInfo*>(d.GetItem(7))->DisplayString, "2.2");
  struct Case {
    int32_t first, offs;
    std::vector<AnsiString> shown;  // the loaded markers' texts
  } cases[] = {
      {4, 3, {"2.", "2.1", "2.2", "3."}},  // inside "beta"
      {3, 0, {"2.", "2.1", "2.2", "3."}},  // at the marker of "beta"
      {8, 1, {"2.2", "3."}},               // at the text "beta 2"
  };
  for (bool binary : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << (binary ? "binary " : "text ") << c.first << "/" << c.offs);
      options(d, binary);
      d.first = c.first;
      d.first_offs = c.offs;
      TMemoryStream out;
      ASSERT_TRUE(d.SaveRVFToStream(out, true, nullptr, nullptr, clNone));
      TCustomRVData back;
      back.SetRVStyle(&style);
      options(back, false);
      out.SetPosition(0);
      TColor colour = clNone;
      ASSERT_TRUE(back.LoadRVFFromStream(out, colour, nullptr, nullptr));
      std::vector<AnsiString> shown;
      for (int32_t i = 0; i < back.ItemCount(); ++i)
        if (auto* m = dynamic_cast<TRVMarkerItemInfo*>(back.GetItem(i))) shown.push_back(m->DisplayString);
      EXPECT_EQ(shown, c.shown);
      // Inserted into a document, the selection numbers in that document's list.
      TCustomRVData into;
      into.SetRVStyle(&style);
      options(into, false);
      out.SetPosition(0);
      int32_t index = 0;
      ASSERT_TRUE(into.InsertRVFFromStream(out, index, nullptr, nullptr, colour, false, false, false, 0));
      EXPECT_EQ(into.GetPrevMarkers(), nullptr);
      EXPECT_EQ(dynamic_cast<TRVMarkerItemInfo*>(into.GetItem(0))->DisplayString, c.offs == 1 ? "1.1" : "1.");
    }
  }
  // Without markers before it, or without the layout option, the selection has no such record.
  TRVFOptions o = d.GetRVFOptions();
  for (bool layout : {true, false}) {
    d.SetRVFOptions(TRVFOptions(o).Set(rvfoSaveLayout, layout).Exclude(rvfoSaveBinary));
    d.first = layout ? 1 : 4;
    d.first_offs = layout ? 0 : 3;
    TMemoryStream out;
    ASSERT_TRUE(d.SaveRVFToStream(out, true, nullptr, nullptr, clNone));
    const std::string bytes(reinterpret_cast<const char*>(out.Memory()), static_cast<size_t>(out.Size()));
    EXPECT_EQ(bytes.find("-9 2 0 0 0 0 6\r\n"), std::string::npos) << bytes;
  }
}

// The switch that turns off style-reference checking: off at start, where an unknown text
// or paragraph style fails the read (warning 4); on, the numbers are taken as they stand
// with no warning, and the style sheet answers its fallback style for them.
TEST(RVFFormat, StyleReferenceCheckingSwitch) {
  EXPECT_FALSE(RVFSkipStyleReferenceChecks);
  const std::string s = "-8 1 3\r\n7 1 0 0 0 0\r\nx\r\n0 1 9 0 0 0\r\ny\r\n";
  for (bool skip : {false, true}) {
    SCOPED_TRACE(skip);
    SwitchGuard guard(RVFSkipStyleReferenceChecks, skip);
    Doc a;
    ASSERT_LT(a.style.TextStyles()->Count(), 8);
    ASSERT_LT(a.style.ParaStyles()->Count(), 10);
    EXPECT_EQ(Load(a.data, s), skip);
    EXPECT_EQ(a.data.GetRVFWarnings() & rvfwConvUnknownStyles, skip ? 0u : rvfwConvUnknownStyles);
    if (!skip) continue;
    ASSERT_EQ(a.data.ItemCount(), 2);
    EXPECT_EQ(a.data.GetItemStyle(0), 7);
    EXPECT_EQ(a.data.GetItemPara(1), 9);
    EXPECT_EQ(a.data.GetItemTextA(0) + a.data.GetItemTextA(1), "xy");
    // Still the continuation mark and malformed numbers are not style references.
    Doc b;
    EXPECT_FALSE(Load(b.data, "-8 1 3\r\n0 1 -10 0 0 0\r\nx\r\n"));
  }
}

// An item that keeps a selection of its own (a table with selected cells) and writes the
// selected part as a record of its own.
class TPartlySelectedItem : public TRVNonTextItemInfo {
 public:
  explicit TPartlySelectedItem(TCustomRVData* d) : TRVNonTextItemInfo(d) {}
  std::unique_ptr<TCustomRVItemInfo> NewInstance(TCustomRVData* d) const override {
    return std::make_unique<TPartlySelectedItem>(d);
  }
  bool IsPartiallySelected() const override { return true; }
  void SaveRVF(TStream& stream, TCustomRVData*, int32_t, int32_t para_no, const AnsiString&, int32_t, bool) override {
    RVFWriteLine(stream, Format("%d %d %d %d %d %d", {StyleNo, 1, para_no, 0, 0, 0}));
    RVFWriteLine(stream, "whole");
  }
  void SaveRVFSelection(TStream& stream, TCustomRVData*, int32_t, int32_t para_no) override {
    RVFWriteLine(stream, Format("%d %d %d %d %d %d", {StyleNo, 1, para_no, 0, 0, 0}));
    RVFWriteLine(stream, "selected part");
  }
};

// The switch for saving partially selected items: on at start, a selection that is one
// partially selected item saves that item's selected part; off, nothing of it. Saving the
// whole document writes the whole item either way.
TEST(RVFFormat, PartialSubDocumentSavingSwitch) {
  EXPECT_TRUE(RVFSavePartialSubDocuments);
  constexpr int32_t kKind = -82;
  RegisterRVItemClass<TPartlySelectedItem>(kKind);
  TSelectedFrom d;
  TRVStyle style(nullptr);
  d.SetRVStyle(&style);
  d.AddTextItem("before", 0, 0);
  auto* item = new TPartlySelectedItem(&d);
  item->StyleNo = kKind;
  item->ParaNo = 0;
  d.AddItem("", item);
  d.AddTextItem("after", 0, 0);
  d.first = 1;
  d.first_offs = 0;
  d.last = 1;
  d.last_offs = 1;
  for (bool on : {true, false}) {
    SCOPED_TRACE(on);
    SwitchGuard guard(RVFSavePartialSubDocuments, on);
    TMemoryStream sel;
    ASSERT_TRUE(d.SaveRVFToStream(sel, true, nullptr, nullptr, clNone));
    const std::string bytes(reinterpret_cast<const char*>(sel.Memory()), static_cast<size_t>(sel.Size()));
    EXPECT_EQ(bytes, on ? "-8 1 3\r\n-82 1 0 0 0 0\r\nselected part\r\n" : "-8 1 3\r\n");
    EXPECT_NE(Save(d, false).find("-82 1 0 0 0 0\r\nwhole\r\n"), std::string::npos);
  }
}

}  // namespace crvdata_rvf_test
}  // namespace pelvar

namespace pelvar {
namespace crvdata_rvf_test {

// Every 32-bit number a document holds reads back: the smallest one (a tag, a checkpoint
// tag, a marker's start value) as well as the largest; one beyond them does not read.
TEST(RVFFormat, SmallestAndLargestNumbersReadBack) {
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min(), kMax = std::numeric_limits<int32_t>::max();
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "text");
    ListDoc a;
    a.Fill();
    a.Marker()->StartFrom = kMin;
    a.data.GetItem(1)->Tag = TRVTag::FromInt(kMin);
    a.data.AddTextItem("max", 0, 0);
    a.data.GetItem(2)->Tag = TRVTag::FromInt(kMax);
    a.data.AddCheckpoint("end", false, TRVTag::FromInt(kMin));
    const std::string bytes = Save(a.data, binary);
    ListDoc b;
    ASSERT_TRUE(Load(b.data, bytes)) << bytes;
    ASSERT_EQ(b.data.ItemCount(), 3);
    EXPECT_EQ(b.Marker()->StartFrom, kMin);
    EXPECT_EQ(b.data.GetItem(1)->Tag.Int, kMin);
    EXPECT_EQ(b.data.GetItem(2)->Tag.Int, kMax);
    ASSERT_NE(b.data.NotAddedCP(), nullptr);
    EXPECT_EQ(b.data.NotAddedCP()->Tag.Int, kMin);
  }
  for (const char* s : {"-8 1 3\r\n0 1 0 0 0 2147483648\r\nx\r\n", "-8 1 3\r\n0 1 0 0 0 -2147483649\r\nx\r\n"}) {
    Doc c;
    EXPECT_FALSE(Load(c.data, s)) << s;
  }
}

}  // namespace crvdata_rvf_test
}  // namespace pelvar

namespace pelvar {
namespace crvdata_rvf_test {

// Texts that the native format keeps on one line of their own may hold line breaks: a
// two-line hint of a text item, a picture and a horizontal line, a picture's alternative
// text, a string tag and a checkpoint's name. Saved in text and in binary mode, the document
// loads back whole, every text with its line breaks.
TEST(RVFFormat, MultiLineHintsTagsAndNamesLoadBack) {
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "text");
    Doc a;
    a.data.SetOptions({rvoTagsArePChars});
    a.data.AddTextItemTag("first", 0, 0, TRVTag::FromStr("tag\r\nline two"));
    a.data.GetItem(0)->Hint = "hint of\r\ntext";
    auto* pic = new TRVGraphicItemInfo(&a.data, std::make_unique<TBitmap>(2, 2), 0);
    pic->Hint = "picture\nhint";
    pic->Alt = "alt\r\ntext";
    pic->ParaNo = -1;
    a.data.AddItem("pic", pic);
    auto* line = new TRVBreakItemInfo(&a.data);
    line->StyleNo = rvsBreak;
    line->Hint = "line\rhint";
    a.data.AddItem("", line);
    a.data.AddCheckpoint("mark\r\nname", false, TRVTag::FromStr("cp\ntag"));
    a.data.AddTextItem("last", 0, 0);
    const std::string bytes = Save(a.data, binary);
    Doc b;
    b.data.SetOptions({rvoTagsArePChars});
    ASSERT_TRUE(Load(b.data, bytes)) << bytes;
    ASSERT_EQ(b.data.ItemCount(), 4) << bytes;
    EXPECT_EQ(b.data.GetItem(0)->Tag.Str.value_or("nil"), "tag\r\nline two");
    EXPECT_EQ(b.data.GetItem(0)->Hint, "hint of\r\ntext");
    auto* pic_back = dynamic_cast<TRVGraphicItemInfo*>(b.data.GetItem(1));
    ASSERT_NE(pic_back, nullptr);
    EXPECT_EQ(pic_back->Hint, "picture\nhint");
    EXPECT_EQ(pic_back->Alt, "alt\r\ntext");
    EXPECT_EQ(b.data.GetItem(2)->Hint, "line\rhint");
    ASSERT_NE(b.data.GetItem(3)->Checkpoint, nullptr);
    EXPECT_EQ(b.data.GetItem(3)->Checkpoint->Name, "mark\r\nname");
    EXPECT_EQ(b.data.GetItem(3)->Checkpoint->Tag.Str.value_or("nil"), "cp\ntag");
    EXPECT_EQ(b.data.GetItemTextRaw(3), "last");
  }
}

// A picture of a class this program does not know, saved in binary mode with no extra
// property: with rvfoIgnoreUnknownPicFmt the reader passes its data block over whole and
// reads the paragraphs after it.
TEST(RVFFormat, AnIgnoredPictureOfAnUnknownClassIsPassedOverInBinaryMode) {
  Doc a;
  a.data.AddTextItem("before", 0, 0);
  a.data.AddItem("pic", new TRVGraphicItemInfo(&a.data, std::make_unique<TBitmap>(5, 4, 0xFF0D0A0Du), 0));
  a.data.AddTextItem(CZ("další odstavec"), 1, 0);
  a.data.AddTextItem("last", 0, 0);
  a.data.SetRVFOptions(TRVFOptions{rvfoSavePicturesBody});
  std::string bytes = Save(a.data, true);
  const size_t at = bytes.find("TBitmap");
  ASSERT_NE(at, std::string::npos);
  bytes[at + 1] = 'X';
  Doc b;
  b.data.SetRVFOptions(TRVFOptions{rvfoIgnoreUnknownPicFmt});
  ASSERT_TRUE(Load(b.data, bytes));
  EXPECT_EQ(b.data.GetRVFWarnings() & 1, 1u);
  const int32_t n = b.data.ItemCount();
  ASSERT_GE(n, 3);
  EXPECT_EQ(b.data.GetItemTextRaw(0), "before");
  EXPECT_EQ(b.data.GetItemTextRaw(n - 2), CZ("další odstavec"));
  EXPECT_EQ(b.data.GetItem(n - 2)->StyleNo, 1);
  EXPECT_EQ(b.data.GetItemTextRaw(n - 1), "last");
}

}  // namespace crvdata_rvf_test
}  // namespace pelvar
