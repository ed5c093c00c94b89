/*
 * Places child widgets from rectangles given for a fixed design size of the parent. AddAnchored
 * and SetDesign store or change entries and call invalidate so Qt lays the parent out again.
 * setGeometry then runs each entry through Place, one axis at a time. The layout owns the items in
 * its list.
 */
#include "AnchorLayout.h"

#include <QWidget>
#include <QWidgetItem>

#include <algorithm>

TAnchorLayout::TAnchorLayout(QWidget *AParent, QSize ADesignSize)
    : QLayout(AParent), FDesignSize(ADesignSize) {
  setContentsMargins(0, 0, 0, 0);
  setSpacing(0);
}

TAnchorLayout::~TAnchorLayout() {
  // This covers items added through addItem too; an item already removed by takeAt is not deleted
  // here.
  for (const auto &entry : FEntries)
    delete entry.Item;
}

void TAnchorLayout::AddAnchored(QWidget *AWidget, QRect ADesign, TAnchors AAnchors,
                                bool AAutoSize) {
  addChildWidget(AWidget);
  FEntries.append({new QWidgetItem(AWidget), ADesign, AAnchors, AAutoSize});
  invalidate();
}

void TAnchorLayout::SetDesign(QWidget *AWidget, QRect ADesign, TAnchors AAnchors) {
  // Every entry of that widget is changed; a widget not in the list changes nothing, yet a new
  // layout pass is still asked for.
  for (TEntry &entry : FEntries)
    if (entry.Item->widget() == AWidget) {
      entry.Design = ADesign;
      entry.Anchors = AAnchors;
    }
  invalidate();
}

QRect TAnchorLayout::Place(QRect ADesign, TAnchors AAnchors, QSize ADesignSize, QSize AActual) {
  // One axis at a time: the distances to the anchored edges stay as designed.
  const auto axis = [](int AStart, int ALength, int ADesignExtent, int AActualExtent, bool ANear,
                       bool AFar) {
    // Example: design width 400, actual width 500, so growth is 100. A control at 300 with width
    // 80 anchored right only moves to 400. Anchored to both sides, it stays at 300 and widens to
    // 180. Anchored to neither side, it moves to 350. When the parent shrinks, max keeps a
    // stretched length at 0 or more.
    const int growth = AActualExtent - ADesignExtent;
    if (ANear && AFar)
      return std::pair{AStart, std::max(0, ALength + growth)};
    if (AFar)
      return std::pair{AStart + growth, ALength};
    if (!ANear) // neither edge: keep the centre's relative place
      return std::pair{AStart + growth / 2, ALength};
    return std::pair{AStart, ALength};
  };
  const auto [x, w] = axis(ADesign.left(), ADesign.width(), ADesignSize.width(), AActual.width(),
                           AAnchors.testFlag(TAnchor::Left), AAnchors.testFlag(TAnchor::Right));
  const auto [y, h] = axis(ADesign.top(), ADesign.height(), ADesignSize.height(), AActual.height(),
                           AAnchors.testFlag(TAnchor::Top), AAnchors.testFlag(TAnchor::Bottom));
  return {x, y, w, h};
}

void TAnchorLayout::addItem(QLayoutItem *AItem) {
  // Items added without a design position stay where they are put.
  FEntries.append({AItem, AItem->geometry(), TAnchors(TAnchor::Left | TAnchor::Top), false});
}

QLayoutItem *TAnchorLayout::itemAt(int AIndex) const {
  return AIndex >= 0 && AIndex < FEntries.size() ? FEntries[AIndex].Item : nullptr;
}

QLayoutItem *TAnchorLayout::takeAt(int AIndex) {
  if (AIndex < 0 || AIndex >= FEntries.size())
    return nullptr;
  // The entry leaves the list, and the caller owns the returned item.
  return FEntries.takeAt(AIndex).Item;
}

int TAnchorLayout::count() const {
  return static_cast<int>(FEntries.size());
}

QSize TAnchorLayout::sizeHint() const {
  return FDesignSize;
}

QSize TAnchorLayout::minimumSize() const {
  return {0, 0};
}

void TAnchorLayout::setGeometry(const QRect &ARect) {
  QLayout::setGeometry(ARect);
  // The widgets get exactly their place: no size hints or style margins are
  // applied, a control looks as large as it was designed.
  for (const auto &entry : FEntries) {
    QRect design = entry.Design;
    // An auto-sized entry keeps its design top-left but takes the widget's current size hint, and
    // the anchors act on that size.
    if (entry.AutoSize && entry.Item->widget())
      design.setSize(entry.Item->widget()->sizeHint());
    const QRect place =
        Place(design, entry.Anchors, FDesignSize, ARect.size()).translated(ARect.topLeft());
    if (QWidget *widget = entry.Item->widget())
      widget->setGeometry(place);
    else
      entry.Item->setGeometry(place);
  }
}
