// Lists across the formats: the list-style table of the native format (a document with two
// lists, one restarting, loads back with equal list styles, ids and markers; inserted into
// another document the lists merge by id and numbered lists stay apart), image-list markers
// in RTF, and list images in HTML (one picture file per image and colour for markers and
// bullets alike, pictures the page cannot show written as JPEG).
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>

#include "platform/sysutils.h"
#include "richtext/model/CRVData.h"
#include "richtext/model/CRVData_formats.h"
#include "richtext/model/RVFMisc.h"
#include "richtext/model/RVGraphics.h"
#include "richtext/model/RVImageList.h"
#include "richtext/model/RVMarker.h"
#include "richtext/model/RVRTFProps.h"
#include "richtext/model/RVStyle_list.h"
#include "tests/support/process.h"

namespace pelvar {
namespace crvdata_lists_test {

// Two 4x2 images, red and blue; the list is named by Tag 5 in streams.
std::shared_ptr<TCustomImageList> MakeImages() {
  auto list = std::make_shared<TCustomImageList>(nullptr, 4, 2);
  list->SetTag(5);
  list->AddPixels(TPixelImage(4, 2, 0xFFFF0000u));
  list->AddPixels(TPixelImage(4, 2, 0xFF0000FFu));
  return list;
}

struct Doc {
  TRVStyle style{nullptr};
  TCustomRVData data;
  std::shared_ptr<TCustomImageList> images;
  explicit Doc(std::shared_ptr<TCustomImageList> list = MakeImages()) : images(std::move(list)) {
    data.SetRVStyle(&style);
    data.OnRVFImageListNeeded = [this](int32_t tag) -> TObject* { return tag == 5 ? images.get() : nullptr; };
    TRVFOptions o;
    o.Include(rvfoSaveTextStyles).Include(rvfoSaveParaStyles);
    data.SetRVFOptions(o);
    data.SetFlags(0x100);
  }
  TRVMarkerItemInfo* AddMarker(int32_t list_no, int32_t level, const AnsiString& text, int32_t reset_at = 0) {
    auto* m = new TRVMarkerItemInfo(&data);
    m->StyleNo = rvsListMarker;
    m->ListNo = list_no;
    m->Level = level;
    if (reset_at > 0) m->Reset = true, m->StartFrom = reset_at;
    data.AddItem("", m);
    data.AddMarkerInList(data.ItemCount() - 1);
    data.AddTextItem(text, 0, -1);
    return m;
  }
  std::vector<TRVMarkerItemInfo*> Markers() {
    std::vector<TRVMarkerItemInfo*> r;
    for (int32_t i = 0; i < data.ItemCount(); ++i)
      if (auto* m = dynamic_cast<TRVMarkerItemInfo*>(data.GetItem(i))) r.push_back(m);
    return r;
  }
};

// List 0: numbered on two levels (a marker font on the inner one); list 1: an image of the
// image list. Markers: 1., 1.a, 5. (restarting), 6., then the image list.
void FillLists(Doc& d) {
  TRVListInfo* numbered = d.style.ListStyles()->Add();
  TRVListLevel* l0 = numbered->Levels()->Add();
  l0->ListType = rvlstDecimal;
  l0->FormatString = "%0:s.";
  l0->LeftIndent = 24;
  TRVListLevel* l1 = numbered->Levels()->Add();
  l1->ListType = rvlstLowerAlpha;
  l1->FormatString = "%0:s.%1:s";
  l1->LeftIndent = 48;
  l1->MarkerIndent = 24;
  l1->Font()->SetSize(12);
  l1->Font()->SetName("Times New Roman");
  TRVListInfo* pictures = d.style.ListStyles()->Add();
  TRVListLevel* p0 = pictures->Levels()->Add();
  p0->ListType = rvlstImageList;
  p0->SetImageList(d.images.get());
  p0->ImageIndex = 1;
  d.AddMarker(0, 0, "one");
  d.AddMarker(0, 1, "one a");
  d.AddMarker(0, 0, "five", 5);
  d.AddMarker(0, 0, "six");
  d.AddMarker(1, 0, "picture");
}

std::string Save(TCustomRVData& d, bool binary) {
  TRVFOptions o = d.GetRVFOptions();
  o.Set(rvfoSaveBinary, binary);
  d.SetRVFOptions(o);
  TMemoryStream m;
  EXPECT_TRUE(d.SaveRVFToStream(m, false, nullptr, nullptr, clNone));
  return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
}

bool Insert(TCustomRVData& d, const std::string& bytes, bool whole) {
  TMemoryStream m;
  m.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  m.SetPosition(0);
  TColor c = clNone;
  if (whole) return d.LoadRVFFromStream(m, c, nullptr, nullptr);
  int32_t index = d.ItemCount();
  return d.InsertRVFFromStream(m, index, nullptr, nullptr, c, false, false, false, 0);
}

TEST(RVFListStyles, DocumentWithTwoListsLoadsBackEqual) {
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "text");
    Doc a;
    FillLists(a);
    const std::string bytes = Save(a.data, binary);
    EXPECT_EQ(a.style.ListStyles()->RVData, nullptr);  // set only while streaming
    Doc b(a.images);
    ASSERT_TRUE(Insert(b.data, bytes, true));
    ASSERT_EQ(b.style.ListStyles()->Count(), 2);
    for (int32_t i = 0; i < 2; ++i)  // list ids included
      EXPECT_TRUE(b.style.ListStyles()->Items(i)->SameProperties(a.style.ListStyles()->Items(i), false, false)) << i;
    EXPECT_EQ(b.style.ListStyles()->Items(1)->Levels()->Items(0)->ImageList, a.images.get());
    EXPECT_EQ(b.style.ListStyles()->RVData, nullptr);
    const auto ma = a.Markers(), mb = b.Markers();
    ASSERT_EQ(mb.size(), ma.size());
    for (size_t i = 0; i < ma.size(); ++i) {
      EXPECT_EQ(mb[i]->ListNo, ma[i]->ListNo) << i;
      EXPECT_EQ(mb[i]->Level, ma[i]->Level) << i;
      EXPECT_EQ(mb[i]->Reset, ma[i]->Reset) << i;
      EXPECT_EQ(mb[i]->StartFrom, ma[i]->StartFrom) << i;
      EXPECT_EQ(mb[i]->Counter, ma[i]->Counter) << i;
      EXPECT_EQ(mb[i]->DisplayString, ma[i]->DisplayString) << i;
    }
    EXPECT_EQ(mb[2]->DisplayString, "5.");
    EXPECT_EQ(mb[3]->DisplayString, "6.");
    EXPECT_EQ(mb[1]->DisplayString, "1.a");
  }
}

TEST(RVFListStyles, InsertedListsMergeByIdAndNumberedListsStayApart) {
  Doc a;
  FillLists(a);
  const std::string bytes = Save(a.data, false);
  // A document with a bullet list of its own: the two lists are added after it and the
  // markers follow them; inserting again finds them by their ids.
  Doc e(a.images);
  e.style.ListStyles()->Add()->Levels()->Add()->FormatString = "-";
  e.AddMarker(0, 0, "own");
  ASSERT_TRUE(Insert(e.data, bytes, false));
  ASSERT_EQ(e.style.ListStyles()->Count(), 3);
  EXPECT_EQ(e.style.ListStyles()->Items(1)->GetListId(), a.style.ListStyles()->Items(0)->GetListId());
  auto lists_of = [](Doc& d) {
    std::vector<int32_t> r;
    for (auto* m : d.Markers()) r.push_back(m->ListNo);
    return r;
  };
  EXPECT_EQ(lists_of(e), (std::vector<int32_t>{0, 1, 1, 1, 1, 2}));
  EXPECT_EQ(e.Markers()[3]->DisplayString, "5.");
  ASSERT_TRUE(Insert(e.data, bytes, false));
  EXPECT_EQ(e.style.ListStyles()->Count(), 3);
  EXPECT_EQ(lists_of(e).back(), 2);
  // Mapping onto the closest lists adds none.
  Doc f(a.images);
  f.style.ListStyles()->Add()->Levels()->Add()->ListType = rvlstDecimal;
  f.data.SetRVFParaStylesReadMode(rvf_sInsertMap);
  ASSERT_TRUE(Insert(f.data, bytes, false));
  EXPECT_EQ(f.style.ListStyles()->Count(), 1);
  EXPECT_EQ(lists_of(f), (std::vector<int32_t>(5, 0)));
  // Two numbered lists that both match one list of the document do not share it.
  Doc g(a.images);
  TRVListInfo* only = g.style.ListStyles()->Add();
  only->Assign(a.style.ListStyles()->Items(0));
  only->SetListId(a.style.ListStyles()->Items(0)->GetListId());
  Doc twins(a.images);
  for (int i = 0; i < 2; ++i) {
    TRVListInfo* l = twins.style.ListStyles()->Add();
    l->Assign(a.style.ListStyles()->Items(0));
    l->SetListId(only->GetListId());
    twins.AddMarker(i, 0, "x");
  }
  ASSERT_TRUE(Insert(g.data, Save(twins.data, false), false));
  EXPECT_EQ(g.style.ListStyles()->Count(), 2);
  EXPECT_EQ(lists_of(g), (std::vector<int32_t>{0, 1}));
}

// A sub-document held by an item, as a table holds its cells: the item's data line is the
// sub-document's own native stream, read while the document reads.
class TSubDoc : public TCustomRVData {
 public:
  explicit TSubDoc(TCustomRVData* host) : host_(host) {}
  TCustomRVData* GetParentData() override { return host_; }
  TCustomRVData* GetRootData() override { return host_->GetRootData(); }
  TCustomRVData* GetAbsoluteRootData() override { return host_->GetAbsoluteRootData(); }

 private:
  TCustomRVData* host_;
};
constexpr int32_t kBoxStyle = -1000;
class TBoxItem : public TRVFullLineItemInfo {
 public:
  explicit TBoxItem(TCustomRVData* rvdata) : TRVFullLineItemInfo(rvdata) { StyleNo = kBoxStyle; }
  std::unique_ptr<TSubDoc> Sub;
  bool ReadRVFLine(const AnsiString& s, TCustomRVData* rvdata, int32_t&, bool&, AnsiString&, int32_t, int32_t,
                   int32_t) override {
    Sub = std::make_unique<TSubDoc>(rvdata);
    TMemoryStream m;
    if (!RVFHexToStream(s, m)) return false;
    m.SetPosition(0);
    TColor c = clNone;
    return Sub->LoadRVFFromStream(m, c, nullptr, nullptr);
  }
};

// A document whose numbering would go past the largest number (an item after a restart at
// 2147483647; an outer item after an inner one, its level starting at 2147483647) is refused
// with the overflow, not numbered on with a wrapped counter.
TEST(RVFListStyles, ACounterPastTheLargestNumberRefusesTheDocument) {
  const struct {
    const char* name;
    bool level_starts_at_max;
  } cases[] = {{"after a restart at the largest number", false}, {"after an inner item", true}};
  for (const auto& c : cases) {
    Doc d;
    TRVListInfo* list = d.style.ListStyles()->Add();
    list->Levels()->Add()->ListType = rvlstDecimal;
    list->Levels()->Add()->ListType = rvlstDecimal;
    if (c.level_starts_at_max)
      list->Levels()->Items(0)->StartFrom = 2147483647, d.AddMarker(0, 1, "inner");
    else
      d.AddMarker(0, 0, "restarted", 2147483647);
    d.AddMarker(0, 0, "next", 5);  // written restarting at 5, then made to go on
    std::string rvf = Save(d.data, false);
    const size_t at = rvf.find(" 0 0 5 1");
    ASSERT_NE(at, std::string::npos) << c.name;
    rvf.replace(at, 8, " 0 0 1 0");
    Doc back;
    EXPECT_FALSE(Insert(back.data, rvf, true)) << c.name;
  }
}

TEST(RVFListStyles, SubDocumentsReadDuringAnInsertionGoByItsRenumbering) {
  static const bool registered =
      (RegisterRVItemClass(kBoxStyle, "TBoxItem", [](TCustomRVData* d) -> TCustomRVItemInfo* { return new TBoxItem(d); }),
       true);
  ASSERT_TRUE(registered);
  // The source: a numbered list and a text style "Georgia"; a marker, then a box whose
  // sub-document holds a marker and Georgia text, then Georgia text after the box.
  Doc a;
  TRVListLevel* level = a.style.ListStyles()->Add()->Levels()->Add();
  level->ListType = rvlstDecimal;
  level->FormatString = "%0:s.";
  TFontInfo* georgia = a.style.TextStyles()->Add();
  georgia->FontName = "Georgia";
  const int32_t g = a.style.TextStyles()->Count() - 1;
  a.AddMarker(0, 0, "one");
  TSubDoc cell(&a.data);
  auto* m = new TRVMarkerItemInfo(&cell);
  m->StyleNo = rvsListMarker;
  m->ListNo = 0;
  cell.AddItem("", m);
  cell.AddTextItem("in the box", g, -1);
  TMemoryStream cell_stream;
  ASSERT_TRUE(cell.SaveRVFToStream(cell_stream, false, nullptr, nullptr, clNone));
  const std::string outer = Save(a.data, false);
  const std::string bytes = outer + Format("%d 1 0 0 0 0", {kBoxStyle}) + "\r\n" + RVFStreamToHex(cell_stream) +
                            "\r\n" + Format("%d 1 0 0 0 0", {g}) + "\r\nafter\r\n";
  // The receiving document has a list and a text style of its own in those places.
  Doc e(a.images);
  e.style.ListStyles()->Add()->Levels()->Add()->FormatString = "-";
  e.style.TextStyles()->Add()->FontName = "Courier New";
  const int32_t text_styles = e.style.TextStyles()->Count();
  ASSERT_TRUE(Insert(e.data, bytes, false));
  EXPECT_EQ(e.style.TextStyles()->Count(), text_styles + 1);  // Georgia added, nothing replaced
  EXPECT_EQ(e.style.TextStyles()->Items(g)->FontName, "Courier New");
  const int32_t eg = e.style.TextStyles()->Count() - 1;
  EXPECT_EQ(e.style.TextStyles()->Items(eg)->FontName, "Georgia");
  ASSERT_EQ(e.data.ItemCount(), 4);
  auto* box = dynamic_cast<TBoxItem*>(e.data.GetItem(2));
  ASSERT_NE(box, nullptr);
  ASSERT_EQ(box->Sub->ItemCount(), 2);
  EXPECT_EQ(static_cast<TRVMarkerItemInfo*>(box->Sub->GetItem(0))->ListNo, 1);
  EXPECT_EQ(box->Sub->GetItem(1)->StyleNo, eg);
  EXPECT_EQ(e.data.GetItem(3)->StyleNo, eg);
  EXPECT_EQ(e.data.GetItemTextRaw(3), "after");
}

std::string RtfOf(TCustomRVData& d) {
  TMemoryStream m;
  EXPECT_TRUE(d.SaveRTFToStream(m, "", 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, clWindow, false));
  return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
}

std::string PictOf(TCustomImageList* list, int32_t index) {
  TMemoryStream m;
  RTFImageListImage(m, list, index, 0);
  return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
}

TEST(RTFListMarkers, ImageListLevelsWriteTheirImage) {
  struct Case {
    TRVListType type;
    int32_t image_index;
    std::vector<int32_t> images;  // what the three markers show (-1: nothing)
  };
  const Case cases[] = {
      {rvlstImageList, 1, {1, 1, 1}},
      {rvlstImageListCounter, 0, {0, 1, -1}},  // the third counter lies past the list
  };
  for (const Case& c : cases) {
    Doc d;
    TRVListLevel* l = d.style.ListStyles()->Add()->Levels()->Add();
    l->ListType = c.type;
    l->SetImageList(d.images.get());
    l->ImageIndex = c.image_index;
    for (int i = 0; i < 3; ++i) d.AddMarker(0, 0, "x");
    const std::string rtf = RtfOf(d.data);
    std::string expected;
    for (int32_t i : c.images)
      if (i >= 0) expected += PictOf(d.images.get(), i);
    std::string written;
    for (size_t at = 0; (at = rtf.find("{\\pict", at)) != std::string::npos;) {
      const size_t end = rtf.find('}', at) + 1;
      written += rtf.substr(at, end - at);
      at = end;
    }
    EXPECT_EQ(written, expected) << c.type;
    EXPECT_EQ(rtf.find("{\\listtext"), std::string::npos);
  }
}

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> r;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') r.push_back(e->d_name);
    ::closedir(d);
  }
  std::sort(r.begin(), r.end());
  return r;
}

std::string Html(Doc& d, const std::string& dir, uint32_t options) {
  TMemoryStream m;
  TColor file_color = clNone;
  int32_t no = 0;
  EXPECT_TRUE(d.data.SaveHTMLToStreamEx(m, dir + "/", "t", "img", "", "", "", options, clWhite, file_color, no, 0, 0, 0,
                                        0, nullptr));
  EXPECT_EQ(d.data.HTMLBullets, nullptr);  // set only while exporting
  return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
}

TEST(HTMLListImages, MarkersAndBulletsShareOnePictureFilePerImage) {
  test::TempDir dir("rvlists");
  Doc d;
  TRVListLevel* l = d.style.ListStyles()->Add()->Levels()->Add();
  l->ListType = rvlstImageList;
  l->SetImageList(d.images.get());
  l->ImageIndex = 1;
  d.AddMarker(0, 0, "a");
  d.AddMarker(0, 0, "b");
  auto* bullet = new TRVBulletItemInfo(&d.data);
  bullet->ImageList = d.images.get();
  bullet->ImageIndex = 1;
  d.data.AddItem("", bullet);
  const std::string html = Html(d, dir.Path(), 0);
  const std::string li = "<li style=\"list-style-image: url('img1.jpg')\">";
  EXPECT_NE(html.find(li), std::string::npos) << html;
  EXPECT_NE(html.find(li, html.find(li) + 1), std::string::npos) << html;
  EXPECT_NE(html.find("src=\"img1.jpg\""), std::string::npos) << html;
  EXPECT_EQ(FilesIn(dir.Path()), (std::vector<std::string>{"img1.jpg"}));
  // An independent reader takes it for the JPEG of the 4x2 image.
  if (test::HaveProgram("file")) {
    EXPECT_NE(test::RunCommand({"file", "-b", dir.File("img1.jpg")}).output.find("JPEG image data"), std::string::npos);
  }
  // Markers written as text show the image inline.
  const std::string inline_html = Html(d, dir.Path(), rvsoMarkersAsText);
  EXPECT_NE(inline_html.find("<span style=\"width:10px\"><img src=\"img2.jpg\">"), std::string::npos) << inline_html;
}

TEST(HTMLListImages, PictureLevelsAsJpegOrInTheirOwnFormat) {
  struct Case {
    const char* name;
    std::shared_ptr<TGraphic> picture;
    const char* file;
  };
  auto bitmap = std::make_shared<TBitmap>(3, 3, 0xFF00FF00u);
  auto png = std::make_shared<TPNGImage>();
  const std::string png_bytes = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x05\0\0\0\x06", 24) + "rest";
  {
    TMemoryStream m;
    m.WriteBuffer(png_bytes.data(), static_cast<int64_t>(png_bytes.size()));
    m.SetPosition(0);
    png->LoadFromStream(m);
  }
  const Case cases[] = {{"bitmap", bitmap, "img1.jpg"}, {"png", png, "img1.png"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir("rvlists");
    Doc d;
    TRVListLevel* l = d.style.ListStyles()->Add()->Levels()->Add();
    l->ListType = rvlstPicture;
    l->SetPicture(c.picture);
    d.AddMarker(0, 0, "a");
    d.AddMarker(0, 0, "b");
    const std::string html = Html(d, dir.Path(), 0);
    EXPECT_NE(html.find(std::string("list-style-image: url('") + c.file + "')"), std::string::npos) << html;
    EXPECT_EQ(FilesIn(dir.Path()), (std::vector<std::string>{c.file}));
    const std::string bytes = test::ReadFile(dir.File(c.file));
    if (c.picture == png)
      EXPECT_EQ(bytes, png_bytes);
    else
      EXPECT_EQ(bytes.substr(0, 3), "\xFF\xD8\xFF");
  }
}

}  // namespace crvdata_lists_test
}  // namespace pelvar

namespace pelvar {
namespace crvdata_lists_test {

// A Unicode bullet written as the list item's text in HTML: a character the page's code
// page lacks goes as a character reference (or as UTF-8 in a UTF-8 page), never as "?";
// Python's HTML parser reads the bullet back from either page.
TEST(HTMLListMarkers, AUnicodeBulletKeepsItsCharacter) {
  Doc d;
  TRVListLevel* l0 = d.style.ListStyles()->Add()->Levels()->Add();
  l0->ListType = rvlstUnicodeBullet;
  l0->FormatStringW = u"\u25E6";  // a white bullet: not in Windows-1250
  d.AddMarker(0, 0, "item");
  test::TempDir dir("htmlbullet");
  std::vector<std::string> args = {"python3", "-c", R"(
import sys, html.parser
class P(html.parser.HTMLParser):
    def __init__(s):
        super().__init__(); s.text = ''
    def handle_data(s, data): s.text += data
for name, enc in zip(sys.argv[1::2], sys.argv[2::2]):
    p = P(); p.feed(open(name, encoding=enc, errors='strict').read())
    print(name, 'found' if '\u25e6' in p.text else 'missing: ' + repr(p.text))
)"};
  for (uint32_t utf8 : {0u, rvsoUTF8}) {
    for (bool css : {false, true}) {
      const std::string name = std::string(utf8 ? "utf8" : "cp1250") + (css ? "-css" : "-plain") + ".html";
      SCOPED_TRACE(name);
      TMemoryStream m;
      int32_t no = 0;
      TColor cur = clNone;
      const uint32_t o = rvsoMarkersAsText | utf8;
      ASSERT_TRUE(css ? d.data.SaveHTMLToStreamEx(m, dir.Path() + "/", "t", "img", "", "", "", o, clWhite, cur, no, 5,
                                                  5, 5, 5, nullptr)
                      : d.data.SaveHTMLToStream(m, dir.Path() + "/", "t", "img", o, clWhite, no, 5, 5, 5, 5, nullptr));
      const std::string page(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
      EXPECT_EQ(page.find('?'), std::string::npos) << page;
      std::ofstream(dir.File(name), std::ios::binary) << page;
      args.push_back(dir.File(name));
      args.push_back(utf8 ? "utf-8" : "cp1250");
    }
  }
  test::CommandResult r = test::RunCommand(args);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("missing"), std::string::npos) << r.output;
  size_t found = 0;
  for (size_t at = r.output.find("found"); at != std::string::npos; at = r.output.find("found", at + 1)) ++found;
  EXPECT_EQ(found, 4u) << r.output;
}

}  // namespace crvdata_lists_test
}  // namespace pelvar

namespace pelvar {
namespace crvdata_lists_test {

// A marker font's name is outside data (an imported document names any font): in either HTML
// variant it stays inside its quotes, so a name holding quotes and markup opens no element.
TEST(HTMLListMarkers, AMarkerFontNameStaysInsideItsQuotes) {
  Doc d;
  TRVListLevel* l0 = d.style.ListStyles()->Add()->Levels()->Add();
  l0->ListType = rvlstDecimal;
  l0->Font()->SetName("X'\"><script>alert(1)</script>");
  d.AddMarker(0, 0, "item");
  test::TempDir dir("htmlmarkerfont");
  std::vector<std::string> args = {"python3", "-c", R"(
import sys, html.parser
class P(html.parser.HTMLParser):
    def __init__(s):
        super().__init__(); s.tags = []
    def handle_starttag(s, tag, attrs): s.tags.append(tag)
for name in sys.argv[1:]:
    p = P(); p.feed(open(name, encoding='cp1250').read())
    print(name, 'opened script' if 'script' in p.tags else 'clean')
)"};
  for (bool css : {false, true}) {
    const std::string name = std::string(css ? "css" : "plain") + ".html";
    TMemoryStream m;
    int32_t no = 0;
    TColor cur = clNone;
    const uint32_t o = rvsoMarkersAsText;
    ASSERT_TRUE(css ? d.data.SaveHTMLToStreamEx(m, dir.Path() + "/", "t", "img", "", "", "", o, clWhite, cur, no, 5, 5,
                                                5, 5, nullptr)
                    : d.data.SaveHTMLToStream(m, dir.Path() + "/", "t", "img", o, clWhite, no, 5, 5, 5, 5, nullptr));
    std::ofstream(dir.File(name), std::ios::binary)
        << std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
    args.push_back(dir.File(name));
  }
  test::CommandResult r = test::RunCommand(args);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("opened script"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("css.html clean"), std::string::npos) << r.output;
}

}  // namespace crvdata_lists_test
}  // namespace pelvar

namespace pelvar {
namespace crvdata_lists_test {

// Renders HTML pages in Chromium and reports, per page: the list-style-type of every list
// item and the text of every marker written as text (from the page's DOM), and, for pages
// other than "plain...", whether a list marker covers its item's text (two screenshots of the page: one with the items' text
// made transparent, one with the markers made transparent; on any row, marker ink inside the
// span of the text's ink is an overlap).
const char* kRenderScript = R"(
import sys, subprocess, zlib, struct, os
def png(path):
    data = open(path, 'rb').read()
    pos, idat, w, h, ct = 8, b'', 0, 0, 0
    while pos < len(data):
        n, = struct.unpack('>I', data[pos:pos+4]); kind = data[pos+4:pos+8]; body = data[pos+8:pos+8+n]
        if kind == b'IHDR': w, h, bd, ct = struct.unpack('>IIBB', body[:10])
        if kind == b'IDAT': idat += body
        pos += 12 + n
    bpp = 4 if ct == 6 else 3
    raw = zlib.decompress(idat); stride = w * bpp; rows = []; prev = bytearray(stride); i = 0
    for y in range(h):
        f = raw[i]; line = bytearray(raw[i+1:i+1+stride]); i += 1 + stride
        for x in range(stride):
            a = line[x-bpp] if x >= bpp else 0; b = prev[x]; c = prev[x-bpp] if x >= bpp else 0
            if f == 1: line[x] = (line[x] + a) & 255
            elif f == 2: line[x] = (line[x] + b) & 255
            elif f == 3: line[x] = (line[x] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c; pa, pb, pc = abs(p-a), abs(p-b), abs(p-c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([x for x in range(w) if sum(line[x*bpp:x*bpp+3]) < 3 * 160]); prev = line
    return rows
def chromium(args, out):
    return subprocess.run(['chromium', '--headless', '--no-sandbox', '--disable-gpu', '--hide-scrollbars',
                           '--user-data-dir=' + os.path.dirname(out) + '/chr', '--window-size=360,200'] + args,
                          capture_output=True, text=True, timeout=120)
probe = ("<script>document.body.insertAdjacentHTML('beforeend', '<pre id=out>' + "
         "[...document.querySelectorAll('li')].map(e => getComputedStyle(e).listStyleType).join(',') + ';' + "
         "[...document.querySelectorAll('p > span:first-child:not([class])')].map(e => e.textContent).join(',') + "
         "'</pre>');</script>")
for page in sys.argv[1:]:
    html = open(page, encoding='utf-8').read()
    with open(page + '.dom.html', 'w', encoding='utf-8') as f: f.write(html.replace('</body>', probe + '</body>'))
    dom = chromium(['--dump-dom', 'file://' + page + '.dom.html'], page).stdout
    found = dom[dom.find('<pre id="out">') + 14:dom.find('</pre>', dom.find('<pre id="out">'))]
    if 'plain' in os.path.basename(page):
        print(os.path.basename(page), 'styles=' + found); continue
    ink = {}
    for name, css in (('markers', 'span[class] { color: transparent !important; }'),
                      ('text', 'li::marker, span:not([class]) { color: transparent !important; }')):
        with open(page + '.' + name + '.html', 'w', encoding='utf-8') as f:
            f.write(html.replace('</head>', '<style>' + css + '</style></head>'))
        chromium(['--screenshot=' + page + '.' + name + '.png', 'file://' + page + '.' + name + '.html'], page)
        ink[name] = png(page + '.' + name + '.png')
    overlaps, bands, inside = 0, 0, False
    for marks, text in zip(ink['markers'], ink['text']):
        if marks and not inside: bands += 1
        inside = bool(marks)
        if marks and text and any(min(text) <= x <= max(text) for x in marks): overlaps += 1
    print(os.path.basename(page), 'styles=' + found, 'marker-lines=%d' % bands, 'overlapping-rows=%d' % overlaps)
)";

// A list as Word writes it (hanging paragraphs: text at 0.5", marker at 0.25"; bullets
// of Symbol, Courier New and Wingdings) and one as LibreOffice writes it (Unicode bullets,
// here "▪", "◦", "•", "♦" from the outer level in), then a numbered item, exported to HTML
// and shown by Chromium. The marker stands clear of its item's text in both CSS forms (as a
// list and as text), and every list item shows its level's bullet (a shape of the browser's
// own, or with CSS the character itself), not the one its nesting depth would give. (The
// paragraph's hanging indent pulled the text over the list's marker, and the lists showed
// disc, circle and square by depth.)
TEST(HTMLListMarkers, BrowserShowsEveryLevelsBulletClearOfTheText) {
  if (!test::HaveProgram("chromium")) GTEST_SKIP() << "chromium is not installed";
  const std::string rtf =
      "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}{\\f1\\fcharset2 Symbol;}{\\f2\\fcharset2 Wingdings;}"
      "{\\f3 Courier New;}{\\f4\\fcharset2 OpenSymbol;}}"
      "{\\*\\listtable{\\list\\listtemplateid1"
      "{\\listlevel\\levelnfc23{\\leveltext\\'01\\u-3913 ?;}{\\levelnumbers;}\\f1\\fi-360\\li720}"
      "{\\listlevel\\levelnfc23{\\leveltext\\'01o;}{\\levelnumbers;}\\f3\\fi-360\\li1440}"
      "{\\listlevel\\levelnfc23{\\leveltext\\'01\\u-3929 ?;}{\\levelnumbers;}\\f2\\fi-360\\li2160}\\listid1}"
      "{\\list\\listtemplateid2"
      "{\\listlevel\\levelnfc23{\\leveltext \\'01\\u9642 ?;}{\\levelnumbers;}\\f4\\fi-360\\li720}"
      "{\\listlevel\\levelnfc23{\\leveltext \\'01\\u9702 ?;}{\\levelnumbers;}\\f4\\fi-360\\li1440}"
      "{\\listlevel\\levelnfc23{\\leveltext \\'01\\u8226 ?;}{\\levelnumbers;}\\f4\\fi-360\\li2160}"
      "{\\listlevel\\levelnfc23{\\leveltext \\'01\\u9830 ?;}{\\levelnumbers;}\\f4\\fi-360\\li2880}\\listid2}"
      "{\\list\\listtemplateid3{\\listlevel\\levelnfc0{\\leveltext\\'02\\'00.;}{\\levelnumbers\\'01;}\\fi-360\\li720}"
      "\\listid3}}"
      "{\\*\\listoverridetable{\\listoverride\\listid1\\listoverridecount0\\ls1}"
      "{\\listoverride\\listid2\\listoverridecount0\\ls2}{\\listoverride\\listid3\\listoverridecount0\\ls3}}"
      "\\pard\\ls1\\ilvl0\\fi-360\\li720 Word one\\par\\pard\\ls1\\ilvl1\\fi-360\\li1440 Word two\\par"
      "\\pard\\ls1\\ilvl2\\fi-360\\li2160 Word three\\par\\pard\\ls2\\ilvl0\\fi-360\\li720 Office one\\par"
      "\\pard\\ls2\\ilvl1\\fi-360\\li1440 Office two\\par\\pard\\ls2\\ilvl2\\fi-360\\li2160 Office three\\par"
      "\\pard\\ls2\\ilvl3\\fi-360\\li2880 Four\\par"
      "\\pard\\ls3\\ilvl0\\fi-360\\li720 Numbered\\par\\pard Plain\\par}";
  TRVStyle style(nullptr);
  TCustomRVData data;
  data.SetRVStyle(&style);
  TRVRTFReaderProperties p;
  p.TextStyleMode = rvrsAddIfNeeded;
  p.ParaStyleMode = rvrsAddIfNeeded;
  p.UnicodeMode = rvruMixed;
  TStringStream in(rtf);
  int32_t index = 0;
  ASSERT_EQ(p.ReadRTFFromStream(in, &data, index), rtf_ec_OK);
  test::TempDir dir("htmllistbrowser");
  std::vector<std::string> args = {"python3", "-c", kRenderScript};
  struct Page {
    const char* name;
    bool css;
    uint32_t options;
  };
  const Page pages[] = {{"plain.html", false, 0}, {"css.html", true, 0}, {"text.html", true, rvsoMarkersAsText}};
  for (const Page& page : pages) {
    TMemoryStream m;
    int32_t no = 0;
    TColor cur = clNone;
    const uint32_t o = page.options | rvsoUTF8;
    ASSERT_TRUE(page.css ? data.SaveHTMLToStreamEx(m, dir.Path() + "/", "t", "img", "", "", "", o, clWhite, cur, no, 5,
                                                   5, 5, 5, nullptr)
                         : data.SaveHTMLToStream(m, dir.Path() + "/", "t", "img", o, clWhite, no, 5, 5, 5, 5, nullptr));
    std::ofstream(dir.File(page.name), std::ios::binary)
        << std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
    args.push_back(dir.File(page.name));
  }
  test::CommandResult r = test::RunCommand(args);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string lists = "styles=disc,circle,square,square,circle,disc,\"\u2666 \",decimal;";
  // Without CSS only the browser's own shapes can be named: the diamond takes its depth's.
  EXPECT_NE(r.output.find("plain.html styles=disc,circle,square,square,circle,disc,square,decimal;"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("css.html " + lists + " marker-lines=8 overlapping-rows=0"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("text.html styles=;•,o,▪,▪,◦,•,♦,1. marker-lines=8 overlapping-rows=0"), std::string::npos)
      << r.output;
}

}  // namespace crvdata_lists_test
}  // namespace pelvar
