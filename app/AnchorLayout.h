#pragma once

// TAnchorLayout: places widgets at fixed design positions and keeps each one at
// a constant distance from the parent's edges it is anchored to when the parent
// is resized. A widget anchored to both left and right (or top and bottom)
// stretches; one anchored to right only moves with the right edge, and so on.
// The design size is the parent's size for which the design positions hold.

#include <QFlags>
#include <QLayout>
#include <QList>
#include <QRect>
#include <QSize>

class TAnchorLayout : public QLayout {
public:
  enum class TAnchor { Left = 0x1, Top = 0x2, Right = 0x4, Bottom = 0x8 };
  Q_DECLARE_FLAGS(TAnchors, TAnchor)

  TAnchorLayout(QWidget *AParent, QSize ADesignSize);
  ~TAnchorLayout() override;

  // Places AWidget at ADesign (left, top, width, height in the design size).
  // AAutoSize: the widget takes the size its contents ask for (its size hint)
  // at the design position, as a label that fits its text.
  void AddAnchored(QWidget *AWidget, QRect ADesign, TAnchors AAnchors, bool AAutoSize = false);
  // Gives a widget already placed a new design rectangle and anchors (a
  // window that shows another set of controls moves the ones it keeps).
  void SetDesign(QWidget *AWidget, QRect ADesign, TAnchors AAnchors);

  // Where a control with this design rectangle and these anchors goes when the
  // parent is AActual large.
  static QRect Place(QRect ADesign, TAnchors AAnchors, QSize ADesignSize, QSize AActual);

  // QLayout
  void addItem(QLayoutItem *AItem) override;
  QLayoutItem *itemAt(int AIndex) const override;
  QLayoutItem *takeAt(int AIndex) override;
  int count() const override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect &ARect) override;

private:
  struct TEntry {
    QLayoutItem *Item;
    QRect Design;
    TAnchors Anchors;
    bool AutoSize;
  };
  QList<TEntry> FEntries;
  QSize FDesignSize;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(TAnchorLayout::TAnchors)
