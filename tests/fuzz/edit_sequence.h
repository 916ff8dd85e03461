// Editing sequences for the fuzz target edit_sequence and its table test: an editor control
// (offscreen, a fixed-advance font) runs the steps an input spells out, in its order: read a
// native or RTF document (or the built-in one: a table whose cell holds a nested table with
// a numbered list), open a cell editor, insert native and RTF content there, type, select,
// print and preview, undo and redo, save natively and reopen, export, close the cell editor,
// close the whole editor (exports write RTF, text and HTML; the HTML's pictures are named, not
// written to files). The project's own errors are answers; a save reported as success
// that does not read back is a fault (the result names it); crashes and sanitizer reports
// are the fuzzer's to catch.
//
// Input: steps one after the other, each an operation byte (its value modulo the number of
// operations), then for the operations that take data a two-byte length (little-endian,
// clamped to what is left) and that many bytes. At most kMaxSteps steps run.
#pragma once

#include <QApplication>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/application.h"
#include "platform/canvas.h"
#include "platform/exceptions.h"
#include "platform/streams.h"
#include "richtext/edit/RVEdit.h"
#include "richtext/edit/RVTable.h"
#include "richtext/edit/RVTableInplace.h"
#include "richtext/model/CRVData_formats.h"
#include "richtext/model/RVFuncs.h"
#include "richtext/model/RVMarker.h"
#include "richtext/view/CRVPrintData.h"
#include "fixed_page.h"

namespace pelvar::editseq {

enum TStep : uint8_t {
  stLoadNative,    // data: a native document replaces the document
  stLoadRTF,       // data: an RTF document replaces the document
  stLoadBuiltIn,   // the built-in document replaces the document
  stOpenCell,      // 3 bytes: table (in document order, nested ones too), row, column
  stInsertNative,  // data: inserted at the caret of the innermost editor
  stInsertRTF,     // data: the same, as RTF
  stPrint,         // 1 byte: bit 0 preview
  stUndo,          // in the innermost editor
  stRedo,
  stSaveReopen,    // native save of the whole document, read back into the editor
  stCloseCell,     // the innermost cell editor closes
  stType,          // data: up to kMaxKeysPerStep letters typed (a..z, space; anything else a key:
                   // Enter, Backspace, Delete, arrows, Home, End, Tab; bit 7 adds Shift)
  stSelect,        // 1 byte: select all, none, or a shift+arrow extension
  stExport,        // RTF and text of the whole document and of the selection, HTML (plain and
                   // with CSS) of the whole document
  stFormat,        // formatting and the pending events
  stCloseEditor,   // the editor control is freed and a new, empty one made
  stStepCount
};

constexpr int32_t kMaxSteps = 48;
constexpr size_t kMaxKeysPerStep = 32;

using fuzzpage::TFixedFont;
using fuzzpage::PrintFirstPage;

// The one application object of the process (offscreen unless a platform is set).
inline void EnsureApplication() {
  RVRegisterTableItem();
  if (QCoreApplication::instance()) return;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static int argc = 1;
  static char name[] = "edit_sequence";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}

// The posted messages, Qt's events and deferred deletions (a closed cell editor is freed so).
inline void Pump() {
  for (int i = 0; i < 3; ++i) {
    Application()->ProcessMessages();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

class TEditSequence {
 public:
  TEditSequence() {
    EnsureApplication();
    style_ = std::make_unique<TRVStyle>(nullptr);
    while (style_->TextStyles()->Count() < 3) style_->TextStyles()->Add();
    style_->TextStyles()->Items(1)->Style.Include(fsBold);
    TRVListLevel* level = style_->ListStyles()->Add()->Levels()->Add();
    level->ListType = rvlstDecimal;
    level->FormatString = "%0:s.";
    level->LeftIndent = 20;
    NewEditor();
  }
  ~TEditSequence() {
    editor_.reset();
    Pump();
  }
  TEditSequence(const TEditSequence&) = delete;
  TEditSequence& operator=(const TEditSequence&) = delete;

  TDocViewEdit* Editor() { return editor_.get(); }

  // Runs the steps of the input; empty when every save that reported success read back,
  // otherwise what failed.
  std::string Run(const uint8_t* data, size_t size) {
    data_ = data;
    size_ = size;
    pos_ = 0;
    fault_.clear();
    for (int32_t step = 0; step < kMaxSteps && pos_ < size_ && fault_.empty(); ++step) {
      const auto op = static_cast<TStep>(Byte() % stStepCount);
      try {
        RunStep(op);
      } catch (const Exception&) {
        // The project's own errors are answers.
      }
      Pump();
    }
    return fault_;
  }

  // The built-in document: "top" numbered 1, a 2 x 2 table whose first cell holds "cell" and
  // a nested table with the numbered "inner" and "deeper", "bottom" numbered 4.
  void LoadBuiltIn() {
    editor_->Clear();
    TCustomRVData* d = editor_->RVData.get();
    AddListItem(d, "top");
    auto* outer = new TRVTableItemInfo(d, 2, 2);
    TRVTableCellData* cell = outer->GetCells(0, 0);
    auto* nested = new TRVTableItemInfo(cell, 1, 2);
    TRVTableCellData* inner = nested->GetCells(0, 0);
    inner->Clear();
    AddListItem(inner, "inner");
    AddListItem(inner, "deeper");
    cell->Clear();
    cell->AddTextItem("cell", 0, 0);
    cell->AddItem("", nested);
    outer->GetCells(1, 1)->Clear();
    outer->GetCells(1, 1)->AddTextItem("last", 1, 0);
    d->AddItem("", outer);
    AddListItem(d, "bottom");
    editor_->Format();
  }

 private:
  static void AddListItem(TCustomRVData* d, const std::string& text) {
    auto* m = new TRVMarkerItemInfo(d);
    m->StyleNo = rvsListMarker;
    m->ListNo = 0;
    d->AddItemAsIs("", m);
    d->AddMarkerInList(d->ItemCount() - 1);
    auto* t = new TRVTextItemInfo(d);
    t->StyleNo = 0;
    t->SetSameAsPrev(true);
    d->AddItemAsIs(text, t);
  }

  void NewEditor() {
    editor_.reset();
    Pump();
    editor_ = std::make_unique<TDocViewEdit>();
    editor_->SetTextMetrics(std::make_shared<TFixedFont>());
    // The pictures of an HTML export are named, not written beside the page.
    editor_->OnHTMLSaveImage = [](TCustomDocView*, TCustomRVData*, int32_t, const AnsiString&, TColor,
                                  AnsiString& location, bool& do_default) {
      location = "picture";
      do_default = false;
    };
    editor_->OnSaveImage2 = [](TCustomDocView*, TGraphic*, TRVSaveFormat, const AnsiString&, const AnsiString&,
                               int32_t&, AnsiString& location, bool& do_default) {
      location = "picture";
      do_default = false;
    };
    editor_->SetStyle(style_.get());
    editor_->resize(400, 300);
    editor_->HandleNeeded();
    LoadBuiltIn();
  }

  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::string Data() {
    size_t len = Byte();
    len |= static_cast<size_t>(Byte()) << 8;
    len = std::min(len, size_ - pos_);
    std::string s(reinterpret_cast<const char*>(data_ + pos_), len);
    pos_ += len;
    return s;
  }
  static std::unique_ptr<TMemoryStream> Stream(const std::string& s) {
    auto m = std::make_unique<TMemoryStream>();
    if (!s.empty()) m->WriteBuffer(s.data(), static_cast<int64_t>(s.size()));
    m->SetPosition(0);
    return m;
  }
  TCustomDocViewEdit* Innermost() { return editor_->InnermostEditor(); }

  // The tables of a document and of the documents inside its items, in document order.
  static void CollectTables(TCustomRVData* d, std::vector<TRVTableItemInfo*>& out) {
    for (int32_t i = 0; i < d->ItemCount(); ++i) {
      TCustomRVItemInfo* item = d->GetItem(i);
      if (!item) continue;
      if (auto* t = dynamic_cast<TRVTableItemInfo*>(item)) out.push_back(t);
      std::unique_ptr<TRVStoreSubRVData> st;
      for (TCustomRVData* s = item->GetSubRVData(st, rvdFirst); s; s = item->GetSubRVData(st, rvdNext))
        CollectTables(s->GetRVData(), out);
    }
  }

  void RunStep(TStep op) {
    switch (op) {
      case stLoadNative: {
        auto m = Stream(Data());
        (void)editor_->LoadRVFFromStream(*m);
        break;
      }
      case stLoadRTF: {
        auto m = Stream(Data());
        editor_->Clear();
        editor_->Format();
        (void)editor_->InsertRTFFromStream(*m);
        break;
      }
      case stLoadBuiltIn:
        LoadBuiltIn();
        break;
      case stOpenCell: {
        const uint8_t which = Byte(), row = Byte(), col = Byte();
        std::vector<TRVTableItemInfo*> tables;
        CollectTables(editor_->RVData.get(), tables);
        if (tables.empty()) break;
        TRVTableItemInfo* t = tables[which % tables.size()];
        if (t->RowCount() == 0 || t->ColCount() == 0) break;
        t->ChooseCell(row % t->RowCount(), col % t->ColCount());
        break;
      }
      case stInsertNative: {
        auto m = Stream(Data());
        (void)Innermost()->InsertRVFFromStream(*m);
        break;
      }
      case stInsertRTF: {
        auto m = Stream(Data());
        (void)Innermost()->InsertRTFFromStream(*m);
        break;
      }
      case stPrint: {
        PrintFirstPage(editor_.get(), Byte() & 1);
        break;
      }
      case stUndo:
        Innermost()->Undo();
        break;
      case stRedo:
        Innermost()->Redo();
        break;
      case stSaveReopen: {
        TMemoryStream m;
        if (!editor_->SaveRVFToStream(m, false)) break;
        m.SetPosition(0);
        bool read = false;
        try {
          read = editor_->LoadRVFFromStream(m);
        } catch (const Exception& e) {
          fault_ = "a saved document raised on reading: " + e.Message();
          break;
        }
        if (!read) fault_ = "a document saved as a success does not read back";
        break;
      }
      case stCloseCell: {
        TCustomDocViewEdit* inner = Innermost();
        if (auto* cell_editor = dynamic_cast<TRVTableInplaceEdit*>(inner); cell_editor && cell_editor->Table)
          cell_editor->Table->CloseCellEditor(true);
        break;
      }
      case stType: {
        // A few keys per step: each one reformats and pumps the events, and a run of thousands
        // is a typing speed test, not a sequence.
        std::string text = Data();
        if (text.size() > kMaxKeysPerStep) text.resize(kMaxKeysPerStep);
        for (char ch : text) {
          TCustomDocViewEdit* e = Innermost();
          const auto c = static_cast<uint8_t>(ch);
          if (c >= 'a' && c <= 'z')
            e->EditKeyPress(QString(QChar(c)));
          else if (c == ' ')
            e->EditKeyPress(QStringLiteral(" "));
          else {
            static constexpr int kKeys[] = {Qt::Key_Return, Qt::Key_Backspace, Qt::Key_Delete, Qt::Key_Left,
                                            Qt::Key_Right,  Qt::Key_Up,        Qt::Key_Down,   Qt::Key_Home,
                                            Qt::Key_End,    Qt::Key_Tab};
            e->EditKeyDown(kKeys[c % std::size(kKeys)], c & 0x80 ? ssShift : TShiftState{0});
          }
          Pump();
        }
        break;
      }
      case stSelect: {
        const uint8_t how = Byte();
        TCustomDocViewEdit* e = Innermost();
        if (how % 3 == 0)
          e->SelectAll();
        else if (how % 3 == 1)
          e->Deselect();
        else
          e->EditKeyDown(how & 4 ? Qt::Key_Down : Qt::Key_Right, ssShift);
        break;
      }
      case stExport: {
        for (bool selection : {false, true}) {
          TMemoryStream rtf, text;
          (void)editor_->SaveRTFToStream(rtf, selection);
          (void)editor_->SaveTextToStream("", text, 80, selection, false);
        }
        TMemoryStream html, css;
        int32_t image_no = 0;
        TColor current = clNone;
        (void)editor_->RVData->SaveHTMLToStream(html, "", "t", "img", 0, clNone, image_no, 0, 0, 0, 0, nullptr);
        (void)editor_->RVData->SaveHTMLToStreamEx(css, "", "t", "img", "", "", "", rvsoUTF8 | rvsoMarkersAsText,
                                                  clNone, current, image_no, 0, 0, 0, 0, nullptr);
        break;
      }
      case stFormat:
        editor_->Format();
        break;
      case stCloseEditor:
        NewEditor();
        break;
      case stStepCount:
        break;
    }
  }

  std::unique_ptr<TRVStyle> style_;
  std::unique_ptr<TDocViewEdit> editor_;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0, pos_ = 0;
  std::string fault_;
};

}  // namespace pelvar::editseq
