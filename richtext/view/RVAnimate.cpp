#include "richtext/view/RVAnimate.h"

#include <algorithm>

#include "richtext/view/CRVFData.h"

namespace pelvar {

namespace {
// The animation's start-up: picture items ask this factory for their animators.
const bool kFactorySet = [] {
  AnimatorFactory = MakeBitmapAnimator;
  return true;
}();
}  // namespace

// ---- Animator ----------------------------------------------------------------------------------

TRVAnimator::~TRVAnimator() {
  if (List) List->Remove(this);
}

void TRVAnimator::Update(TCustomRVFormattedData* rvdata, TRVGraphicItemInfo* item) {
  if (rvdata) RVData = rvdata;
  Item = item;
}

bool TRVAnimator::ShowFrame() {
  if (!RVData) return false;
  const int32_t item_no = RVData->GetItemNo(Item);
  if (item_no < 0) return false;
  const int32_t d = RVData->FindDrawItemOfItem(item_no);
  if (d < 0 || d >= RVData->DrawLines.Count()) return false;
  TRVDrawLineInfo* dli = RVData->DrawLines[d];
  // The item's place in the control that shows its document: the document's origin in the
  // root of that control (a table cell's lies inside the root's layout), scrolled as that root
  // is. An open cell editor shows the cell's items, and the tables nested in them, itself: its
  // document is their root, not the document holding the table.
  auto* root = dynamic_cast<TCustomRVFormattedData*>(RVData->GetRootData());
  if (!root) root = RVData;
  // The origin counts the root's vertical alignment offset (a centred or bottom-aligned short
  // document), which the root's scroll offsets hold already.
  int32_t ox, oy, rx, ry;
  RVData->GetOriginEx(ox, oy);
  root->GetOriginEx(rx, ry);
  const int32_t y = oy - ry + dli->Top - root->GetVOffs();
  const int32_t x = ox - rx + dli->Left - root->GetHOffs();
  const int32_t h = Item->GetImageHeight() + 2 * Item->Spacing;
  if (!(y < root->GetAreaHeight() && y + h > 0)) return false;
  // The control repaints the frame's box (painting happens in its paint event).
  root->InvalidateRectangle(TRect{x, y, x + Item->GetImageWidth() + 2 * Item->Spacing, y + h});
  return true;
}

int32_t TRVBitmapAnimator::GetFrameCount() {
  auto* b = dynamic_cast<TBitmap*>(Item->Image.get());
  const int32_t w = Item->GetImageWidth(), h = Item->GetImageHeight();
  if (!b || w <= 0 || h <= 0) return 0;
  return (b->Width() / w) * (b->Height() / h);
}

namespace {
// The item's interval (hundredths of a second) in milliseconds: an interval set by hand beyond
// what a reader takes still gives the longest time 32 bits hold, not a wrapped one.
int32_t IntervalMs(const TRVGraphicItemInfo* item) {
  return static_cast<int32_t>(std::min<int64_t>(int64_t{item->Interval} * 10, INT32_MAX));
}
}  // namespace

void TRVBitmapAnimator::Reset() {
  TimeLeft = IntervalMs(Item);
  FrameIndex = 0;
}

void TRVBitmapAnimator::ChangeFrame() {
  TimeLeft = IntervalMs(Item);
  if (++FrameIndex >= GetFrameCount()) FrameIndex = 0;
}

void TRVBitmapAnimator::DrawFrame(int32_t x, int32_t y, TCanvas& canvas) {
  TGraphic* g = Item->ImageCopy ? Item->ImageCopy.get() : Item->Image.get();
  auto* b = dynamic_cast<TBitmap*>(g);
  const int32_t w = Item->GetImageWidth(), h = Item->GetImageHeight();
  if (!b || w <= 0 || h <= 0) return;
  const int32_t columns = std::max(b->Width() / w, 1);
  const int32_t col = FrameIndex % columns, row = FrameIndex / columns;
  canvas.StretchPixels(TRect{x, y, x + w, y + h}, b->Image, TRect{col * w, row * h, col * w + w, row * h + h});
}

// ---- List --------------------------------------------------------------------------------------

void TRVAnimatorList::Add(std::unique_ptr<TRVAnimatorBase>& slot) {
  auto* a = dynamic_cast<TRVAnimator*>(slot.get());
  if (!a) return;
  if (Count() >= MaxAnimators) {
    slot.reset();
    return;
  }
  a->Reset();
  NextDelay = std::min(NextDelay, a->TimeLeft);
  Items.push_back(a);
  a->List = this;
}

void TRVAnimatorList::Remove(TRVAnimator* a) {
  Items.erase(std::remove(Items.begin(), Items.end(), a), Items.end());
  if (Items.empty()) TimerActive = false;
}

void TRVAnimatorList::Clear() {
  for (TRVAnimator* a : Items) a->List = nullptr;
  Items.clear();
  TimerActive = false;
}

void TRVAnimatorList::FreeAll() {
  const std::vector<TRVAnimator*> all = Items;
  Clear();
  for (TRVAnimator* a : all)
    if (a->Item && a->Item->Animator.get() == a) a->Item->Animator.reset();
  NextDelay = INT_MAX;
}

void TRVAnimatorList::ResetAll() {
  NextDelay = INT_MAX;
  for (TRVAnimator* a : Items) {
    a->Reset();
    NextDelay = std::min(NextDelay, a->TimeLeft);
  }
}

void TRVAnimatorList::Tick() {
  const int32_t elapsed = NextDelay;
  NextDelay = INT_MAX;
  for (TRVAnimator* a : Items) {
    a->TimeLeft -= elapsed;
    if (a->TimeLeft < 1) {
      a->ChangeFrame();
      if (!a->ShowFrame()) a->FrameHidden();
    }
    NextDelay = std::min(NextDelay, a->TimeLeft);
  }
}

// ---- Factory and the document's list -------------------------------------------------------------

void MakeBitmapAnimator(TRVGraphicItemInfo* item, TCustomRVData* rvdata, std::unique_ptr<TRVAnimatorBase>& animator) {
  auto* fd = dynamic_cast<TCustomRVFormattedData*>(rvdata);
  if (fd && fd->AllowAnimation() && item->Interval > 0 && dynamic_cast<TBitmap*>(item->Image.get())) {
    TRVBitmapAnimator probe(fd, item);
    if (probe.GetFrameCount() > 1) {
      if (animator && !dynamic_cast<TRVBitmapAnimator*>(animator.get())) animator.reset();
      if (!animator) {
        animator = std::make_unique<TRVBitmapAnimator>(fd, item);
        fd->InsertAnimator(animator);
      } else {
        auto* a = static_cast<TRVBitmapAnimator*>(animator.get());
        a->Update(fd, item);
        a->Reset();
      }
      return;
    }
  }
  animator.reset();
}

void TCustomRVFormattedData::InsertAnimator(std::unique_ptr<TRVAnimatorBase>& animator) {
  auto* root = dynamic_cast<TCustomRVFormattedData*>(GetAbsoluteRootData());
  if (root && root != this) {
    root->InsertAnimator(animator);
    return;
  }
  if (!AnimatorList) AnimatorList = std::make_unique<TRVAnimatorList>();
  AnimatorList->Add(animator);
  if (animator) AfterAnimatorInserted();
}

bool TCustomRVFormattedData::AllowAnimation() {
  auto* root = dynamic_cast<TCustomRVFormattedData*>(GetAbsoluteRootData());
  return root && root != this ? root->AllowAnimation() : true;
}

void TCustomRVFormattedData::ResetAnimation() {
  auto* root = dynamic_cast<TCustomRVFormattedData*>(GetAbsoluteRootData());
  if (root && root != this) return root->ResetAnimation();
  if (AnimatorList) AnimatorList->ResetAll();
}

void TCustomRVFormattedData::ForgetAnimators() {
  if (AnimatorList) AnimatorList->Clear();
}

}  // namespace pelvar
