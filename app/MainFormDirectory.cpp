// The window's directory part: a media server that is no Orvane server is
// browsed through its ContentDirectory. The tree takes the track list's place
// and the grid moves beside it; a container's children are browsed when it is
// opened, on a worker (TWebServiceQueries), and handed back queued. Server
// text is shown as visible escapes, cut, never as markup.

#include "AnchorLayout.h"
#include "ItemTarget.h"
#include "MainForm.h"
#include "VisibleText.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QTreeWidget>

using namespace Qt::StringLiterals;

namespace {

// Data of a tree item: the index of its object in the window's list, and
// whether a container's children have been read.
constexpr int ObjectRole = Qt::UserRole;
constexpr int LoadedRole = Qt::UserRole + 1;

// The busy mark: a child of a container whose browse is on its way.
const QString ReadingText = u"Reading..."_s;

// Server text in a cell, list or label: visible, on one line, cut.
QString Shown(const QString &AText) {
  return VisibleText(AText, 200);
}

using TAnchors = TAnchorLayout::TAnchors;
constexpr TAnchors GridAnchors =
    TAnchorLayout::TAnchor::Left | TAnchorLayout::TAnchor::Top | TAnchorLayout::TAnchor::Right;
// The grid's place with the track list above it, and beside the tree.
constexpr QRect TrackGridDesign{130, 82, 762, 255};
constexpr QRect DirectoryGridDesign{514, 82, 378, 255};

// Why the window does not test a resource (empty: it does).
QString UntestableReason(const TDidlResource &AResource) {
  if (AResource.Caption)
    return u"a caption file, not media"_s;
  return AResource.UntestableReason();
}

QString ObjectText(const TDidlObject &AObject) {
  return AObject.Title.isEmpty() ? Shown(AObject.Id) : Shown(AObject.Title);
}

} // namespace

void TMainFormClass::CreateDirectoryControls(QWidget *AClient) {
  using A = TAnchorLayout::TAnchor;
  DirectoryTree = new QTreeWidget(AClient);
  DirectoryTree->setObjectName(u"DirectoryTree"_s);
  DirectoryTree->setHeaderHidden(true);
  DirectoryTree->setColumnCount(1);
  FLayout->AddAnchored(DirectoryTree, {130, 50, 376, 262}, A::Left | A::Top);

  DirectoryNote = new QLabel(AClient);
  DirectoryNote->setObjectName(u"DirectoryNote"_s);
  DirectoryNote->setTextFormat(Qt::PlainText);
  DirectoryNote->setWordWrap(true);
  DirectoryNote->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  FLayout->AddAnchored(DirectoryNote, {130, 314, 376, 36}, A::Left | A::Top);

  Resources = new QComboBox(AClient);
  Resources->setObjectName(u"Resources"_s);
  Resources->setEditable(false);
  FLayout->AddAnchored(Resources, {514, 50, 378, 21}, A::Left | A::Top | A::Right);

  connect(DirectoryTree, &QTreeWidget::itemExpanded, this,
          [this](QTreeWidgetItem *AItem) { BrowseChildren(AItem); });
  connect(DirectoryTree, &QTreeWidget::itemCollapsed, this,
          [this](QTreeWidgetItem *AItem) { DirectoryCollapsed(AItem); });
  connect(DirectoryTree, &QTreeWidget::currentItemChanged, this,
          [this] { DirectoryItemChanged(); });
  ShowDirectory(false);
}

void TMainFormClass::ShowDirectory(bool AOn) {
  if (!AOn) {
    CancelBrowsing();
    FDirectory.reset();
  }
  DirectoryTree->clear();
  FDirObjects.clear();
  FDirPageNotes.clear();
  Resources->clear();
  DirectoryNote->clear();
  Tracks->setVisible(!AOn);
  DirectoryTree->setVisible(AOn);
  DirectoryNote->setVisible(AOn);
  Resources->setVisible(AOn);
  Label2->setVisible(!AOn);
  Label1->setText(AOn ? u"Directory:"_s : u"Selected Track:"_s);
  FLayout->SetDesign(AttrsGrid, AOn ? DirectoryGridDesign : TrackGridDesign, GridAnchors);
}

void TMainFormClass::SelectMediaServer(const QString &AServerEntry,
                                       const TDirectoryService &AService,
                                       const QString &ADeviceName) {
  // No web service: the track list's queries end and the grid is emptied.
  FIpAddress.clear();
  LoadPlaylist();
  CancelBrowsing();
  FDirectory = AService;
  FDirectoryDevice = ADeviceName;
  ServerId->setText(AServerEntry);
  LoadDirectory();
}

void TMainFormClass::LoadDirectory() {
  CancelBrowsing();
  ShowDirectory(true);
  SetAttrsRowCount(1);
  BrowseChildren(nullptr);
}

const TDidlObject *TMainFormClass::CurrentObject() const {
  const QTreeWidgetItem *item = DirectoryTree->currentItem();
  if (!item || !item->data(0, ObjectRole).isValid())
    return nullptr;
  const qsizetype index = item->data(0, ObjectRole).toLongLong();
  return index >= 0 && index < FDirObjects.size() ? &FDirObjects[index] : nullptr;
}

void TMainFormClass::BrowseChildren(QTreeWidgetItem *AItem) {
  if (!FDirectory)
    return;
  QString objectId = u"0"_s;
  TBrowseOptions options = BrowseLimits;
  if (AItem) {
    if (!AItem->data(0, ObjectRole).isValid() || AItem->data(0, LoadedRole).toBool() ||
        FBrowses.key(AItem, 0) != 0)
      return;
    const TDidlObject &object = FDirObjects[AItem->data(0, ObjectRole).toLongLong()];
    if (!object.Container)
      return;
    objectId = object.Id;
    options.StatedChildCount = object.ChildCount;
    auto *busy = new QTreeWidgetItem(AItem, {ReadingText});
    busy->setFlags(Qt::NoItemFlags);
  }
  const quint64 browse = ++FBrowseCount;
  FBrowses.insert(browse, AItem);
  FBrowseQueries->Start<TBrowseResult>(
      [service = *FDirectory, objectId, options](const std::atomic<bool> &ACancel) {
        TBrowseOptions bounds = options;
        bounds.Cancel = &ACancel;
        return BrowseContentDirectory(service, objectId, TBrowseFlag::DirectChildren, bounds);
      },
      [this, browse](const TBrowseResult &AResult) { BrowseArrived(browse, AResult); });
}

void TMainFormClass::BrowseArrived(quint64 ABrowse, const TBrowseResult &AResult) {
  // A browse that was cancelled, or whose tree was replaced, is forgotten.
  const auto found = FBrowses.constFind(ABrowse);
  if (found == FBrowses.cend())
    return;
  QTreeWidgetItem *parent = found.value();
  FBrowses.erase(found);
  if (parent)
    qDeleteAll(parent->takeChildren());

  const QString where =
      parent ? u"the children of \"%1\""_s.arg(parent->text(0)) : u"the directory's root"_s;
  if (!AResult.Ok && AResult.Objects.isEmpty()) {
    DirectoryNote->setText(u"Could not read %1: %2"_s.arg(where, Shown(AResult.Error)));
    // Opening the container again tries once more.
    if (parent)
      parent->setExpanded(false);
  } else {
    if (!AResult.Ok)
      DirectoryNote->setText(u"Read only part of %1: %2"_s.arg(where, Shown(AResult.Error)));
    else if (AResult.Capped)
      DirectoryNote->setText(u"Only the first %1 objects of %2 are listed."_s.arg(
          QString::number(AResult.Objects.size()), where));
    else
      DirectoryNote->clear();
    if (parent)
      parent->setData(0, LoadedRole, true);
    for (const TDidlObject &object : AResult.Objects) {
      auto *item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(DirectoryTree);
      item->setText(0, ObjectText(object));
      item->setData(0, ObjectRole, qint64(FDirObjects.size()));
      item->setData(0, LoadedRole, false);
      if (object.Container)
        item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
      FDirObjects.append(object);
      FDirPageNotes.append(AResult.Observations);
    }
    if (parent && parent->childCount() == 0)
      parent->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
  }
  if (!DirectoryBusy())
    emit DirectoryIdle();
}

void TMainFormClass::CancelBrowsing() {
  // (The controls are made before the workers' owner.)
  if (FBrowseQueries)
    FBrowseQueries->CancelAll();
  // The containers they were for lose their busy mark and stay unread.
  const QList<QTreeWidgetItem *> items = FBrowses.values();
  FBrowses.clear();
  for (QTreeWidgetItem *item : items)
    if (item) {
      qDeleteAll(item->takeChildren());
      item->setExpanded(false);
    }
}

void TMainFormClass::DirectoryCollapsed(QTreeWidgetItem *AItem) {
  // Closing a container whose children are still being read stops the reading.
  if (FBrowses.key(AItem, 0) != 0)
    CancelBrowsing();
}

void TMainFormClass::DirectoryItemChanged() {
  Resources->clear();
  SetAttrsRowCount(1);
  SetAttrsCell(0, 0, u"Name"_s);
  SetAttrsCell(1, 0, u"Value"_s);
  if (const TDidlObject *object = CurrentObject())
    ShowObject(*object);
  FitAttrsColumns();
}

void TMainFormClass::ShowObject(const TDidlObject &AObject) {
  const auto row = [this](const QString &AName, const QString &AValue) {
    if (AValue.isEmpty())
      return;
    const int at = AttrsRowCount();
    SetAttrsRowCount(at + 1);
    SetAttrsCell(0, at, AName);
    SetAttrsCell(1, at, Shown(AValue));
  };
  row(u"Title"_s, AObject.Title);
  row(u"ID"_s, AObject.Id);
  row(u"Parent ID"_s, AObject.ParentId);
  row(u"Ref ID"_s, AObject.RefId);
  row(u"Class"_s, AObject.Class);
  row(u"Child Count"_s, AObject.ChildCount ? QString::number(*AObject.ChildCount) : QString());
  row(u"Creator"_s, AObject.Creator);
  row(u"Artist"_s, AObject.Artist);
  row(u"Album"_s, AObject.Album);
  row(u"Repeats"_s, AObject.DuplicateOf);
  const auto number = [](const std::optional<qint64> &AValue) {
    return AValue ? QString::number(*AValue) : QString();
  };
  auto *model = qobject_cast<QStandardItemModel *>(Resources->model());
  int firstTestable = -1;
  for (qsizetype i = 0; i < AObject.Resources.size(); ++i) {
    const TDidlResource &res = AObject.Resources[i];
    const QString prefix = u"Resource %1 "_s.arg(i + 1);
    row(prefix + u"URL"_s, res.Url);
    row(prefix + u"protocolInfo"_s, res.ProtocolInfoText);
    row(prefix + u"Size"_s, number(res.Size));
    row(prefix + u"Duration"_s, res.DurationText);
    row(prefix + u"Bitrate"_s, number(res.Bitrate));
    row(prefix + u"Sample Frequency"_s, number(res.SampleFrequency));
    row(prefix + u"Audio Channels"_s, number(res.NrAudioChannels));
    row(prefix + u"Resolution"_s, res.Resolution);
    for (const auto &[name, value] : res.OtherAttributes)
      row(prefix + Shown(name), value);
    const QString reason = UntestableReason(res);
    row(prefix + u"Not Testable"_s, reason);

    const QString format =
        res.ProtocolInfo.Valid ? res.ProtocolInfo.ContentFormat : res.ProtocolInfoText;
    QString entry = u"%1: %2"_s.arg(QString::number(i + 1), Shown(format));
    if (!reason.isEmpty())
      entry += u" (not testable: "_s + reason + u')';
    Resources->addItem(entry);
    if (!reason.isEmpty()) {
      if (QStandardItem *item = model ? model->item(int(i)) : nullptr)
        item->setEnabled(false);
    } else if (firstTestable < 0) {
      firstTestable = int(i);
    }
  }
  for (qsizetype i = 0; i < AObject.Captions.size(); ++i)
    row(u"Caption %1"_s.arg(i + 1), AObject.Captions[i].Url);
  Resources->setCurrentIndex(firstTestable);
}

std::optional<TMediaTarget> TMainFormClass::ChosenResourceTarget() const {
  const TDidlObject *object = CurrentObject();
  const int index = Resources->currentIndex();
  if (!FDirectory || !object || index < 0 || index >= object->Resources.size())
    return std::nullopt;
  const TDidlResource &res = object->Resources[index];
  if (!UntestableReason(res).isEmpty())
    return std::nullopt;
  // Judged against what the directory promised for the resource.
  TTargetOrigin origin;
  origin.DeviceName = FDirectoryDevice;
  origin.DescriptionUrl = FDirectory->DescriptionUrl;
  origin.ItemId = object->Id;
  origin.Title = object->Title;
  origin.ResourceIndex = index;
  // (CurrentObject found the tree's current item and its index.)
  const qsizetype at = DirectoryTree->currentItem()->data(0, ObjectRole).toLongLong();
  return ItemResourceTarget(*object, index, FDirPageNotes.value(at), std::move(origin));
}
