// A native file whose read fails part-way leaves a document that is saved whole: a rich
// document (text styles, paragraph styles, a numbered list and a list of image bullets, a
// table holding a nested table, a picture, a control, a bullet from an image list, UTF-16
// text, a checkpoint), saved as text, binary, and text with style names and controls by name,
// is read back cut short at every line, with every line replaced by one that is no record,
// cut short and changed byte by byte (every fourth byte of the binary file's item records,
// its blocks included), with its control's class unknown, with no controls or no image lists
// supplied and with too short an image list, by a strict and a lenient reader; into a viewer
// and into an editor, loaded and inserted at the caret, into a new control and into one
// holding a document in styles of its own. After each read the editor gives every paragraph
// and all text new styles, the native save reads back as the same document, and RTF and HTML
// are written.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/filer.h"
#include "platform/streams.h"
#include "richtext/edit/RVEdit.h"
#include "richtext/edit/RVTable.h"
#include "richtext/model/RVFMisc.h"
#include "richtext/model/RVGraphics.h"
#include "richtext/model/RVImageList.h"
#include "richtext/model/RVItem.h"
#include "richtext/model/RVMarker.h"
#include "richtext/model/RVRTFProps.h"
#include "richtext/model/RVStyle_list.h"
#include "richtext/model/RVUni.h"
#include "tests/richtext/edit/document_shape.h"
#include "tests/richtext/view/view_fixture.h"
#include "tests/support/process.h"

namespace pelvar {
namespace nativefailedread_test {

// A control an application registers so that a document can carry its body.
class TFieldControl : public TComponent, public TRVControlSize {
 public:
  explicit TFieldControl(TComponent* owner) : TComponent(owner) {}
  AnsiString Caption;
  void DefinePublished(TPublishedProperties& props) override { props.String("Caption", Caption); }
  int32_t ControlWidth() const override { return 40; }
  int32_t ControlHeight() const override { return 16; }
  void SetControlWidth(int32_t) override {}
};

std::string Shape(TCustomRVData& d) { return test::DocumentShape(d); }

// A document of the model alone, without a control, which keeps document properties and
// saves its style tables as a control's document does.
class TModelDoc : public TCustomRVData {
 public:
  TModelDoc(TRVStyle* style, TRVFOptions options) {
    SetRVStyle(style);
    SetRVFOptions(options);
    SetFlags(0x0D03);
  }
  TStringList* GetDocProperties() override { return &props_; }

 private:
  TStringList props_;
};

bool LoadInto(TCustomRVData& doc, const std::string& bytes) {
  TMemoryStream in;
  in.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  in.SetPosition(0);
  TColor color = clNone;
  TRVLayoutInfo layout;
  return doc.LoadRVFFromStream(in, color, nullptr, &layout);
}

// Every paragraph of the document and of its cells in the paragraph style.
void SetParagraphs(TCustomRVData& d, int32_t para_no) {
  for (int32_t i = 0; i < d.ItemCount(); ++i) {
    d.GetItem(i)->ParaNo = para_no;
    if (auto* t = dynamic_cast<TRVTableItemInfo*>(d.GetItem(i)))
      t->ForEachCell([&](TRVTableCellData* c) { SetParagraphs(*c, para_no); });
  }
}

struct Target;
struct Supply;

class NativeFailedRead : public viewtest::TQtSuite {
 protected:
  static void SetUpTestSuite() {
    viewtest::TQtSuite::SetUpTestSuite();
    RegisterClass<TFieldControl>("TFieldControl");
  }
  static void TearDownTestSuite() {
    UnRegisterClass("TFieldControl");
    viewtest::TQtSuite::TearDownTestSuite();
  }

  // Text styles: 0 plain, 1 bold, 2 UTF-16, 3 italic of a size no other style has. Paragraph
  // styles: 0 plain, 1 indented, 2 centred. Lists: 0 numbered, 1 image bullets of the image
  // list tagged 7. Every style has a name of its own.
  static void FillStyle(TRVStyle& style, TCustomImageList* images) {
    while (style.TextStyles()->Count() < 4) style.TextStyles()->Add();
    style.TextStyles()->Items(1)->Style.Include(fsBold);
    style.TextStyles()->Items(2)->Unicode = true;
    style.TextStyles()->Items(3)->Style.Include(fsItalic);
    style.TextStyles()->Items(3)->Size = 17;
    while (style.ParaStyles()->Count() < 3) style.ParaStyles()->Add();
    style.ParaStyles()->Items(1)->LeftIndent = 20;
    style.ParaStyles()->Items(2)->Alignment = rvaCenter;
    // Names of their own: a file may name the styles.
    for (int32_t i = 0; i < style.TextStyles()->Count(); ++i)
      style.TextStyles()->Items(i)->StyleName = "text " + std::to_string(i);
    for (int32_t i = 0; i < style.ParaStyles()->Count(); ++i)
      style.ParaStyles()->Items(i)->StyleName = "paragraph " + std::to_string(i);
    TRVListLevel* numbered = style.ListStyles()->Add()->Levels()->Add();
    numbered->ListType = rvlstDecimal;
    numbered->FormatString = "%0:s.";
    numbered->LeftIndent = 20;
    TRVListLevel* pictured = style.ListStyles()->Add()->Levels()->Add();
    pictured->ListType = rvlstImageList;
    pictured->SetImageList(images);
    pictured->ImageIndex = 1;
    pictured->LeftIndent = 20;
  }

  // An editor or viewer with the test font whose owner answers for the image lists and
  // controls the document names.
  template <class Control>
  std::unique_ptr<Control> Make(TRVStyle& style, TRVFOptions options) {
    auto v = std::make_unique<Control>();
    v->SetTextMetrics(std::make_shared<viewtest::TTestFont>());
    v->SetStyle(&style);
    v->resize(500, 400);
    v->HandleNeeded();
    v->RVFOptions = options;
    v->RVFTextStylesReadMode = view_styles;
    v->RVFParaStylesReadMode = view_styles;
    v->OnRVFImageListNeeded = [this](TCustomDocView*, int32_t tag, TCustomImageList*& list) {
      list = tag == 7 ? answered_images : nullptr;
    };
    v->OnRVFControlNeeded = [this](TCustomDocView*, const AnsiString& name, const TRVTag&, TObject*& control) {
      control = supply_controls ? new TFieldControl(nullptr) : nullptr;
      (void)name;
    };
    return v;
  }

  void AddText(TCustomRVData* d, const AnsiString& text, int32_t style_no, int32_t para_no) {
    auto* t = new TRVTextItemInfo(d);
    t->StyleNo = style_no;
    t->ParaNo = para_no >= 0 ? para_no : d->ItemCount() > 0 ? d->GetItem(d->ItemCount() - 1)->ParaNo : 0;
    t->SetSameAsPrev(para_no < 0);
    AnsiString raw = text;
    if (style_no == 2) {
      t->ItemOptions.Include(rvioUnicodeText);
      raw = RVU_WideStringToRawUnicode(WideString(Utf8ToUtf16(text)));
    }
    d->AddItemAsIs(raw, t);
  }
  void AddMarker(TCustomRVData* d, int32_t list_no, int32_t para_no) {
    auto* m = new TRVMarkerItemInfo(d);
    m->StyleNo = rvsListMarker;
    m->ListNo = list_no;
    m->ParaNo = para_no;
    d->AddItemAsIs("", m);
    d->AddMarkerInList(d->ItemCount() - 1);
  }

  // The document every case starts from.
  void BuildSource(TCustomDocView& v) {
    TCustomRVData* d = v.RVData.get();
    AddText(d, "first", 0, 0);
    AddText(d, "bold", 1, -1);
    AddMarker(d, 0, 1);
    AddText(d, "one", 0, -1);
    AddMarker(d, 0, 1);
    AddText(d, "two", 3, -1);
    auto* tab = new TRVTabItemInfo(d);
    tab->StyleNo = rvsTab;
    tab->TextStyleNo = 3;
    tab->ParaNo = 1;
    tab->SetSameAsPrev(true);
    d->AddItemAsIs("", tab);
    AddText(d, "tabbed", 3, -1);
    auto* line = new TRVBreakItemInfo(d);
    line->StyleNo = rvsBreak;
    line->ParaNo = 0;
    d->AddItemAsIs("", line);
    AddMarker(d, 1, 1);
    AddText(d, "pictured", 0, -1);
    auto* table = new TRVTableItemInfo(d, 2, 2);
    table->ParaNo = 0;
    for (int32_t r = 0; r < 2; ++r)
      for (int32_t c = 0; c < 2; ++c) {
        TRVTableCellData* cell = table->GetCells(r, c);
        cell->Clear();
        AddText(cell, AnsiString("c") + std::to_string(r) + std::to_string(c), r, c);
      }
    TRVTableCellData* outer = table->GetCells(1, 1);
    auto* nested = new TRVTableItemInfo(outer, 1, 2);
    nested->ParaNo = 0;
    for (int32_t c = 0; c < 2; ++c) {
      nested->GetCells(0, c)->Clear();
      AddText(nested->GetCells(0, c), AnsiString("n") + std::to_string(c), 1, 2);
    }
    outer->AddItemAsIs("", nested);
    d->AddItemAsIs("", table);
    AddText(d, "picture", 0, 2);
    auto* picture = new TRVGraphicItemInfo(d, std::make_unique<TBitmap>(6, 4, 0xFF00FF00u), 0);
    picture->ParaNo = 2;
    picture->SetSameAsPrev(true);
    d->AddItemAsIs("pic", picture);
    d->AddCheckpoint("mark", false, TRVTag());
    auto* control = new TRVControlItemInfo(d);
    control->StyleNo = rvsComponent;
    control->ParaNo = 0;
    auto* field = new TFieldControl(nullptr);
    field->Caption = "OK";
    control->Control = field;
    d->AddItemAsIs("field", control);
    auto* bullet = new TRVBulletItemInfo(d);
    bullet->ImageList = &images;
    bullet->ImageIndex = 1;
    bullet->ParaNo = 0;
    bullet->SetSameAsPrev(true);
    d->AddItemAsIs("", bullet);
    AddText(d, "\xC5\xBElu\xC5\xA5", 2, -1);
    AddText(d, "last", 3, 1);
    v.Format();
  }

  std::string Save(TCustomDocView& v) {
    TMemoryStream m;
    EXPECT_TRUE(v.SaveRVFToStream(m, false));
    return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
  }

  void SetUp() override {
    images.SetTag(7);
    images.SetSize(8, 8);
    for (int i = 0; i < 2; ++i) images.Add(TBitmap(8, 8, 0xFF0000FFu));
    short_images.SetTag(7);
    short_images.SetSize(8, 8);
    short_images.Add(TBitmap(8, 8, 0xFF0000FFu));
  }

  bool SavesWhole(TCustomDocView& view, TDocViewEdit* editor, TRVStyle& style, TCustomDocView& back, bool exports);
  bool Read(TCustomDocView& view, TDocViewEdit* editor, const Target& target, const Supply& supply,
            const std::string& bytes);
  std::unique_ptr<TCustomDocView> MakeTarget(const Target& target, TRVStyle& style, TRVFOptions options,
                                             TDocViewEdit*& editor, TRVTableItemInfo*& table);

  test::TempDir html_dir{"failedread"};
  TCustomImageList images{nullptr, 8, 8};
  TCustomImageList short_images{nullptr, 8, 8};
  // What the owner answers while a case is read (the full list after it).
  TCustomImageList* answered_images = &images;
  bool supply_controls = true;
  // How the controls made next read the style tables of an insertion.
  TRVFReaderStyleMode view_styles = rvf_sInsertMerge;
};

// Where and how the bytes of a saved document are damaged.
struct Damage {
  std::string what;
  std::string bytes;
};

// Every record boundary: the file cut short at the start of every line, and every line
// replaced by one that is no record.
std::vector<Damage> DamagedLines(const std::string& whole) {
  std::vector<Damage> out;
  size_t start = 0;
  while (start < whole.size()) {
    size_t end = whole.find('\n', start);
    if (end == std::string::npos) end = whole.size() - 1;
    out.push_back({"cut at " + std::to_string(start), whole.substr(0, start)});
    out.push_back({"line at " + std::to_string(start) + " damaged",
                   whole.substr(0, start) + "x y z\r\n" + whole.substr(end + 1)});
    start = end + 1;
  }
  return out;
}

// Where the item records begin: after the header of the last document-data record (the style
// tables, the layout).
size_t ItemsFrom(const std::string& whole) {
  size_t from = 0;
  for (size_t i = whole.find("-9 "); i != std::string::npos; i = whole.find("-9 ", i + 1))
    if (i == 0 || whole[i - 1] == '\n') from = whole.find('\n', i) + 1;
  return from;
}

// Byte by byte at a stride: the file cut short at every stride-th byte of its item records
// (after the style tables) and the byte half a stride further changed; in the style tables'
// lines at their starts and middles only (each of their bytes gives one of the same few
// reads). The binary file, read at a short stride, has its picture, control and table with
// its cells' documents damaged all through their blocks.
std::vector<Damage> DamagedBytes(const std::string& whole, size_t stride) {
  std::vector<std::pair<size_t, size_t>> at;  // where it is cut, where a byte is changed
  const size_t items_from = ItemsFrom(whole);
  for (size_t start = 0; start < items_from;) {
    const size_t end = std::min(whole.find('\n', start), items_from - 1);
    at.emplace_back(start, (start + end) / 2);
    start = end + 1;
  }
  for (size_t i = items_from; i < whole.size(); i += stride) at.emplace_back(i, std::min(i + stride / 2, whole.size() - 1));
  std::vector<Damage> out;
  for (auto [cut, change] : at) {
    out.push_back({"cut at " + std::to_string(cut), whole.substr(0, cut)});
    std::string changed = whole;
    changed[change] = changed[change] == '-' ? '7' : changed[change] == '\n' ? 'x' : '-';
    out.push_back({"byte " + std::to_string(change) + " changed", std::move(changed)});
  }
  return out;
}

// What the reading application supplies.
struct Supply {
  const char* what;
  bool image_lists_short;  // the image list has fewer images than the document uses
  bool no_image_lists;
  bool no_controls;        // controls saved by name are not supplied
  bool class_unknown;      // the control's class is not registered
};
const Supply kEverything{"everything supplied", false, false, false, false};
const Supply kSupplies[] = {
    {"control class unknown", false, false, false, true},
    {"no image lists", false, true, false, false},
    {"image list too short", true, false, false, false},
    {"no controls supplied", false, false, true, false},
};

// The reader's own options: strict, where a reference that cannot be kept fails the read, and
// lenient, where unknown styles, controls, picture formats and image indexes give way.
const TRVFOptions kLenient{rvfoConvUnknownStylesToZero, rvfoIgnoreUnknownCtrls, rvfoIgnoreUnknownPicFmt,
                           rvfoConvLargeImageIdxToZero};

// The ways a document is saved: text, binary, text with style names; controls by their body,
// or by name.
struct Saving {
  const char* what;
  TRVFOptions options;
};
const TRVFOptions kBase{rvfoSavePicturesBody, rvfoSaveControlsBody, rvfoSaveTextStyles, rvfoSaveParaStyles,
                        rvfoSaveLayout,       rvfoLoadLayout,       rvfoSaveBack,       rvfoLoadBack,
                        rvfoSaveDocProperties, rvfoLoadDocProperties};
TRVFOptions With(TRVFOptions o, TRVFOption add) { return o.Include(add); }
TRVFOptions Without(TRVFOptions o, TRVFOption drop) { return o.Exclude(drop); }
const Saving kSavings[] = {
    {"text", kBase},
    {"binary", With(kBase, rvfoSaveBinary)},
    {"text with style names, controls by name", Without(With(kBase, rvfoUseStyleNames), rvfoSaveControlsBody)},
};

struct Target {
  const char* what;
  bool editor;       // read into an editor (else a viewer)
  bool insert;       // inserted at the caret (else loaded)
  bool has_content;  // the document held text before, in styles of its own
  TRVFReaderStyleMode styles = rvf_sInsertMerge;  // what an insertion does with the file's styles
  bool into_cell = false;  // inserted into an open cell editor of a table the document holds
};
const Target kTargets[] = {
    {"viewer load into a new control", false, false, false},
    {"editor load over a document", true, false, true},
    {"editor insertion into a new control", true, true, false},
    {"editor insertion into a paragraph", true, true, true},
    {"editor insertion into a paragraph, styles mapped", true, true, true, rvf_sInsertMap},
    {"editor insertion into a paragraph, style tables ignored", true, true, true, rvf_sIgnore},
    {"editor insertion into an open cell editor", true, true, true, rvf_sInsertMerge, true},
};

// The document read: laid out, its paragraphs given the last paragraph style and its text
// the last text style through the editor, saved natively, read back, saved as RTF (and
// HTML). Returns false after a fault (the read back failed or gave another document).
bool NativeFailedRead::SavesWhole(TCustomDocView& view, TDocViewEdit* editor, TRVStyle& style, TCustomDocView& back,
                                  bool exports) {
  if (editor) {
    editor->SelectAll();
    editor->SetSelectionParaStyle(style.ParaStyles()->Count() - 1);
    editor->SelectAll();
    editor->SetSelectionTextStyle(style.TextStyles()->Count() - 1);
  }
  const std::string shape = Shape(*view.RVData);
  TMemoryStream saved;
  EXPECT_TRUE(view.SaveRVFToStream(saved, false)) << shape;
  saved.SetPosition(0);
  TRVStyle back_style(nullptr);
  back.SetStyle(&back_style);
  const bool read_back = back.LoadRVFFromStream(saved);
  const std::string back_shape = Shape(*back.RVData);
  back.Clear();
  back.SetStyle(nullptr);
  EXPECT_TRUE(read_back) << shape;
  EXPECT_EQ(back_shape, shape);
  if (!read_back || back_shape != shape) return false;
  if (!exports) return true;
  TMemoryStream rtf;
  EXPECT_TRUE(view.SaveRTFToStream(rtf, false));
  rtf.SetPosition(0);
  TRVRTFReaderProperties p;
  TCustomRVData rtf_back;
  rtf_back.SetRVStyle(&back_style);
  int32_t index = 0;
  EXPECT_EQ(p.ReadRTFFromStream(rtf, &rtf_back, index), rtf_ec_OK);
  TMemoryStream out;
  int32_t image_no = 0;
  EXPECT_TRUE(view.RVData->SaveHTMLToStream(out, html_dir.Path() + "/", "t", "img", 0, clWhite, image_no, 0, 0, 0, 0,
                                            nullptr));
  return true;
}

// Reads bytes into the target with what the application supplies; true when the read
// succeeded.
bool NativeFailedRead::Read(TCustomDocView& view, TDocViewEdit* editor, const Target& target, const Supply& supply,
                            const std::string& bytes) {
  answered_images = supply.no_image_lists ? nullptr : supply.image_lists_short ? &short_images : &images;
  supply_controls = !supply.no_controls;
  if (supply.class_unknown) UnRegisterClass("TFieldControl");
  bool ok = false;
  try {
    TMemoryStream in;
    in.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    in.SetPosition(0);
    ok = target.insert ? editor->InsertRVFFromStream(in) : view.LoadRVFFromStream(in);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "the read raised " << e.what();
  }
  if (supply.class_unknown) RegisterClass<TFieldControl>("TFieldControl");
  answered_images = &images;
  supply_controls = true;
  return ok;
}

// The control a case reads into, with its style sheet; one holding a document has styles of
// its own, more of them than the file brings, and its caret inside a word (or in an open cell
// editor).
std::unique_ptr<TCustomDocView> NativeFailedRead::MakeTarget(const Target& target, TRVStyle& style,
                                                            TRVFOptions options, TDocViewEdit*& editor,
                                                            TRVTableItemInfo*& table) {
  view_styles = target.styles;
  std::unique_ptr<TCustomDocView> view;
  if (target.editor) {
    auto e = Make<TDocViewEdit>(style, options);
    editor = e.get();
    view = std::move(e);
  } else {
    view = Make<TCustomDocView>(style, options);
  }
  view_styles = rvf_sInsertMerge;
  if (target.has_content) {
    FillStyle(style, &images);
    style.TextStyles()->Add()->Size = 14;
    style.ParaStyles()->Add()->SpaceBefore = 6;
    AddText(view->RVData.get(), "held", 0, 0);
    AddText(view->RVData.get(), "text", 4, -1);
    AddText(view->RVData.get(), "after", 0, 3);
    if (target.into_cell) {
      table = new TRVTableItemInfo(view->RVData.get(), 1, 2);
      table->ParaNo = 0;
      for (int32_t c = 0; c < 2; ++c) {
        table->GetCells(0, c)->Clear();
        AddText(table->GetCells(0, c), AnsiString("cell") + std::to_string(c), 4, 3);
      }
      view->RVData->AddItemAsIs("", table);
    }
    view->Format();
    if (editor) editor->SetSelectionBounds(0, 3, 0, 3);
    if (table) EXPECT_TRUE(table->OpenCellEditor(-1, 0, 1, false, false, true, false, false));
  }
  return view;
}

TEST_F(NativeFailedRead, EveryFailedReadLeavesADocumentThatSavesWhole) {
  size_t failed_reads = 0, reads = 0, faults = 0;
  for (const Saving& saving : kSavings) {
    TRVStyle source_style(nullptr);
    FillStyle(source_style, &images);
    auto source = Make<TDocViewEdit>(source_style, saving.options);
    BuildSource(*source);
    const std::string whole = Save(*source);
    const std::string source_shape = Shape(*source->RVData);
    for (const bool lenient : {false, true}) {
      TRVFOptions options = saving.options;
      if (lenient) options = options + kLenient;
      auto back = Make<TCustomDocView>(source_style, options);
      back->SetStyle(nullptr);
      // The whole file reads back as it was: the cases below start from a sound document.
      {
        TRVStyle style(nullptr);
        auto view = Make<TCustomDocView>(style, options);
        ASSERT_TRUE(Read(*view, nullptr, kTargets[0], kEverything, whole));
        ASSERT_EQ(Shape(*view->RVData), source_shape);
      }
      // Damage byte by byte, read by the document model alone, strictly (the reader's
      // options change nothing in a damaged record).
      if (!lenient && !saving.options.Contains(rvfoUseStyleNames)) {
        auto image_lists = [this](int32_t tag) -> TObject* { return tag == 7 ? &images : nullptr; };
        auto controls = [](const AnsiString&, const TRVTag&) -> TObject* { return new TFieldControl(nullptr); };
        TRVStyle back_style(nullptr);
        TModelDoc back_doc(&back_style, options);
        back_doc.OnRVFImageListNeeded = image_lists;
        back_doc.OnRVFControlNeeded = controls;
        for (const Damage& d : DamagedBytes(whole, saving.options.Contains(rvfoSaveBinary) ? 4 : 16)) {
          SCOPED_TRACE(std::string(saving.what) + ", document, " + d.what);
          TRVStyle style(nullptr);
          TModelDoc doc(&style, options);
          doc.OnRVFImageListNeeded = image_lists;
          doc.OnRVFControlNeeded = controls;
          const bool ok = LoadInto(doc, d.bytes);
          ++reads;
          if (!ok) ++failed_reads;
          // Every paragraph, in the cells too, takes the last paragraph style.
          SetParagraphs(doc, style.ParaStyles()->Count() - 1);
          const std::string shape = Shape(doc);
          TMemoryStream saved;
          ASSERT_TRUE(doc.SaveRVFToStream(saved, false, nullptr, nullptr, clNone));
          const bool read_back = LoadInto(
              back_doc, std::string(reinterpret_cast<const char*>(saved.Memory()), static_cast<size_t>(saved.Size())));
          EXPECT_TRUE(read_back) << shape;
          EXPECT_EQ(Shape(back_doc), shape);
          if ((!read_back || Shape(back_doc) != shape) && ++faults >= 5) return;
        }
      }
      struct Reading {
        std::string what;
        std::string bytes;
        const Supply* supply;
      };
      std::vector<Reading> readings;
      // Damage at the record boundaries through every target (of the text file: the binary
      // file's records lie at the same boundaries, and the byte sweep above reads them).
      if (!lenient && saving.options == kBase)
        for (Damage& d : DamagedLines(whole)) readings.push_back({d.what, std::move(d.bytes), &kEverything});
      for (const Supply& s : kSupplies) readings.push_back({s.what, whole, &s});
      for (const Reading& reading : readings)
        for (const Target& target : kTargets) {
          // A damaged line is read by a viewer's load and an insertion into a paragraph (a cut
          // one by every target).
          if (reading.what.find("damaged") != std::string::npos && &target != &kTargets[0] && &target != &kTargets[3])
            continue;
          // The insertions by other style modes and into a cell editor read the cuts among the
          // item records (a cut among the style tables inserts nothing).
          if (&target > &kTargets[3] && reading.supply == &kEverything && reading.bytes.size() < ItemsFrom(whole))
            continue;
          SCOPED_TRACE(std::string(saving.what) + (lenient ? ", lenient, " : ", ") + target.what + ", " + reading.what);
          TRVStyle style(nullptr);
          TDocViewEdit* editor = nullptr;
          TRVTableItemInfo* table = nullptr;
          std::unique_ptr<TCustomDocView> view = MakeTarget(target, style, options, editor, table);
          const std::string before = Shape(*view->RVData);
          const bool ok = Read(*view, editor, target, *reading.supply, reading.bytes);
          ++reads;
          if (!ok) ++failed_reads;
          // A failed insertion into a paragraph is one undo step: undone, the document is
          // the one read into, and it is saved from there.
          if (!ok && &target == &kTargets[3] && Shape(*view->RVData) != before) {
            editor->Undo();
            EXPECT_EQ(Shape(*view->RVData), before);
          }
          if (table) {
            // New styles in the cell editor, which then gives its items back to the cell.
            if (editor->InplaceEdit()) {
              editor->SelectAll();
              editor->SetSelectionParaStyle(style.ParaStyles()->Count() - 1);
            }
            table->CloseCellEditor(true);
            Pump();
          }
          const bool exports = reading.supply != &kEverything;
          if (!SavesWhole(*view, editor, style, *back, exports) && ++faults >= 5) return;
        }
    }
  }
  // The damage made reads fail (the class the test is about), and not all of them.
  EXPECT_GT(failed_reads, reads / 4);
  EXPECT_LT(failed_reads, reads);
}

// A tab keeps the text style it was saved with, as the text beside it does: read into every
// target from every kind of file, the tab's style is the one the text of its style ended in
// (an insertion renumbers the file's styles into the document's; the tab kept the file's
// number, another style there or none).
TEST_F(NativeFailedRead, ATabKeepsItsTextStyleInEveryTarget) {
  for (const Saving& saving : kSavings) {
    TRVStyle source_style(nullptr);
    FillStyle(source_style, &images);
    auto source = Make<TDocViewEdit>(source_style, saving.options);
    BuildSource(*source);
    const std::string whole = Save(*source);
    for (const Target& target : kTargets) {
      SCOPED_TRACE(std::string(saving.what) + ", " + target.what);
      TRVStyle style(nullptr);
      TDocViewEdit* editor = nullptr;
      TRVTableItemInfo* table = nullptr;
      std::unique_ptr<TCustomDocView> view = MakeTarget(target, style, saving.options, editor, table);
      ASSERT_TRUE(Read(*view, editor, target, kEverything, whole));
      if (table) {
        table->CloseCellEditor(true);
        Pump();
      }
      TCustomRVData* d = table ? static_cast<TCustomRVData*>(table->GetCells(0, 1)) : view->RVData.get();
      const TRVTabItemInfo* tab = nullptr;
      int32_t tab_no = -1;
      for (int32_t i = 0; i < d->ItemCount() && !tab; ++i)
        if ((tab = dynamic_cast<TRVTabItemInfo*>(d->GetItem(i)))) tab_no = i;
      ASSERT_NE(tab, nullptr);
      ASSERT_LT(tab_no + 1, d->ItemCount());
      const int32_t text_style = d->GetItem(tab_no + 1)->StyleNo;
      EXPECT_EQ(tab->TextStyleNo, text_style);
      ASSERT_LT(text_style, style.TextStyles()->Count());
      EXPECT_EQ(style.TextStyles()->Items(text_style)->Size, 17);
    }
  }
}

// An application that applies its own style number after a read replaced the style sheet
// with a shorter one: a number the sheet does not hold leaves every paragraph and piece of
// text with the style it had, through every way of applying a style, in the cells too, and
// the save reads back.
TEST_F(NativeFailedRead, AStyleNumberBeyondTheStyleSheetLeavesEveryStyleAsItWas) {
  struct Apply {
    const char* what;
    std::function<void(TDocViewEdit&, int32_t texts, int32_t paras)> run;
  };
  const Apply applies[] = {
      {"paragraph style past the sheet", [](TDocViewEdit& e, int32_t, int32_t paras) { e.SetSelectionParaStyle(paras + 3); }},
      {"paragraph style -5", [](TDocViewEdit& e, int32_t, int32_t) { e.SetSelectionParaStyle(-5); }},
      {"text style past the sheet", [](TDocViewEdit& e, int32_t texts, int32_t) { e.SetSelectionTextStyle(texts + 5); }},
      {"text style -7", [](TDocViewEdit& e, int32_t, int32_t) { e.SetSelectionTextStyle(-7); }},
      {"text conversion to a number past the sheet",
       [](TDocViewEdit& e, int32_t texts, int32_t) {
         e.OnStyleConversion = [texts](TCustomDocViewEdit*, int32_t, int32_t, bool, int32_t& n) { n = texts + 9; };
         e.ConvertTextStyles(0);
       }},
      {"paragraph conversion to a number past the sheet",
       [](TDocViewEdit& e, int32_t, int32_t paras) {
         e.OnParaStyleConversion = [paras](TCustomDocViewEdit*, int32_t, int32_t, bool, int32_t& n) { n = paras; };
         e.ConvertParaStyles(0);
       }},
  };
  for (const Apply& apply : applies) {
    SCOPED_TRACE(apply.what);
    TRVStyle style(nullptr);
    FillStyle(style, &images);
    auto editor = Make<TDocViewEdit>(style, kSavings[0].options);
    BuildSource(*editor);
    const std::string shape = Shape(*editor->RVData);
    editor->SelectAll();
    apply.run(*editor, style.TextStyles()->Count(), style.ParaStyles()->Count());
    EXPECT_EQ(Shape(*editor->RVData), shape);
    const std::string saved = Save(*editor);
    TRVStyle back_style(nullptr);
    auto back = Make<TDocViewEdit>(back_style, kSavings[0].options);
    TMemoryStream in;
    in.WriteBuffer(saved.data(), static_cast<int64_t>(saved.size()));
    in.SetPosition(0);
    EXPECT_TRUE(back->LoadRVFFromStream(in));
    EXPECT_EQ(Shape(*back->RVData), shape);
  }
}

}  // namespace nativefailedread_test
}  // namespace pelvar
