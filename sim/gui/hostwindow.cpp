/*
 * Builds the main window and keeps its views in step with the host. The host reports changes as
 * bits through onChange; onHostChanged gathers them in m_pending and starts a timer, and refresh
 * then redraws the views whose bits are set. Only the binding of documents to the component tree
 * and the sketch skips the timer, because those two are handed the document itself while the lists
 * hold copied texts. The user's commands go to the host and leave the views alone, so what they
 * change is shown along the same path.
 */
#include "hostwindow.h"

#include "componenttreemodel.h"
#include "document.h"
#include "hostvalue.h"
#include "messageboxes.h"
#include "simhost.h"
#include "sketchview.h"

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace sim {

namespace {

const QString WindowTitle = QStringLiteral("Tralvex");

// Six significant digits for the status bar: 12.3456789 becomes 12.3457, and very large or small
// values turn to exponent form.
QString number(double v)
{
    return QString::number(v, 'g', 6);
}

// Stacks a above b and gives b all the spare height. The layout makes both children of the new
// widget, which has no parent itself until the caller places it.
QWidget *column(QWidget *a, QWidget *b)
{
    auto *w = new QWidget;
    auto *layout = new QVBoxLayout(w);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(a);
    layout->addWidget(b, 1);
    return w;
}

} // namespace

HostWindow::HostWindow(SimHost &host, toolkit::MessageBoxes &boxes, QString driveRoot,
                       QWidget *parent)
    : QMainWindow(parent), m_host(host), m_boxes(boxes), m_driveRoot(std::move(driveRoot))
{
    setObjectName(QStringLiteral("hostWindow"));
    setWindowTitle(WindowTitle);

    // The views are made without a parent. The tabs, splitters and status bar adopt them, and the
    // central widget belongs to the window, so nothing here is deleted by hand.
    m_documents = new QTreeWidget;
    m_documents->setObjectName(QStringLiteral("documents"));
    m_documents->setHeaderLabels({tr("Document"), tr("Type"), tr("File written"), tr("Changes")});
    m_documents->setRootIsDecorated(false);
    m_documents->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    connect(m_documents, &QTreeWidget::itemClicked, this, &HostWindow::onDocumentClicked);

    m_componentCount = new QLabel;
    m_componentCount->setObjectName(QStringLiteral("componentCount"));
    m_componentModel = new ComponentTreeModel(this);
    m_componentTree = new QTreeView;
    m_componentTree->setObjectName(QStringLiteral("componentTree"));
    m_componentTree->setModel(m_componentModel);
    m_componentTree->setUniformRowHeights(true); // rows need not be measured one by one
    // With the last section no longer stretched, the name column takes the free width and the
    // depth column stays as wide as its contents.
    m_componentTree->header()->setStretchLastSection(false);
    m_componentTree->header()->setSectionResizeMode(ComponentTreeModel::NameColumn,
                                                    QHeaderView::Stretch);
    m_componentTree->header()->setSectionResizeMode(ComponentTreeModel::DepthColumn,
                                                    QHeaderView::ResizeToContents);

    m_rebuilds = new QLabel;
    m_rebuilds->setObjectName(QStringLiteral("rebuilds"));
    m_features = new QTreeWidget;
    m_features->setObjectName(QStringLiteral("features"));
    m_features->setHeaderLabels({tr("Feature"), tr("Type")});
    m_features->setRootIsDecorated(false);
    m_parameters = new QTreeWidget;
    m_parameters->setObjectName(QStringLiteral("parameters"));
    m_parameters->setHeaderLabels({tr("Parameter"), tr("Value")});
    m_parameters->setRootIsDecorated(false);

    m_tabs = new QTabWidget;
    m_tabs->addTab(column(m_componentCount, m_componentTree), tr("Components"));
    m_tabs->addTab(column(m_rebuilds, m_features), tr("Features"));
    m_tabs->addTab(m_parameters, tr("Parameters"));

    auto *left = new QSplitter(Qt::Vertical);
    left->addWidget(m_documents);
    left->addWidget(m_tabs);
    left->setSizes({130, 470});

    m_sketch = new SketchView;
    connect(m_sketch, &SketchView::pointPicked, this, &HostWindow::onSketchPointPicked);
    m_messages = new QPlainTextEdit;
    m_messages->setObjectName(QStringLiteral("messages"));
    m_messages->setReadOnly(true);
    m_messages->setPlaceholderText(tr("Messages to the user appear here."));

    auto *right = new QSplitter(Qt::Vertical);
    right->addWidget(m_sketch);
    right->addWidget(m_messages);
    right->setSizes({480, 120});

    auto *main = new QSplitter(Qt::Horizontal);
    main->addWidget(left);
    main->addWidget(right);
    main->setSizes({380, 600});
    setCentralWidget(main);

    m_selection = new QLabel;
    m_selection->setObjectName(QStringLiteral("selectionStatus"));
    m_calls = new QLabel;
    m_calls->setObjectName(QStringLiteral("callStatus"));
    statusBar()->addWidget(m_selection, 1);
    statusBar()->addPermanentWidget(m_calls);

    // Must come after m_sketch is made, which Zoom to Fit is connected to, and before the first
    // refresh, which enables or disables the Save and Close actions made here.
    buildMenus();
    resize(980, 640);

    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.setInterval(RefreshIntervalMs);
    connect(&m_refreshTimer, &QTimer::timeout, this, &HostWindow::refresh);
    // The callback holds a bare pointer to this window, so the destructor has to take it back.
    m_host.onChange = [this](unsigned changes) { onHostChanged(changes); };

    // All bits set, so that the first refresh fills every view. It is called directly, and the
    // window is complete when the constructor returns instead of one interval later.
    m_pending = ~0u;
    bindDocuments();
    refresh();
}

HostWindow::~HostWindow()
{
    // The host lives on after the window; a change reported later would otherwise call into a
    // destroyed object.
    m_host.onChange = nullptr;
}

void HostWindow::buildMenus()
{
    QMenu *file = menuBar()->addMenu(tr("&File"));
    QAction *open = file->addAction(tr("&Open..."), this, &HostWindow::onOpenTriggered);
    open->setShortcut(QKeySequence::Open);
    m_saveAction = file->addAction(tr("&Save"), this, &HostWindow::saveActive);
    m_saveAction->setShortcut(QKeySequence::Save);
    m_closeAction = file->addAction(tr("&Close"), this, &HostWindow::closeActive);
    m_closeAction->setShortcut(QKeySequence::Close);
    file->addSeparator();
    QAction *quit = file->addAction(tr("&Quit"), this, &QWidget::close);
    quit->setShortcut(QKeySequence::Quit);

    QMenu *view = menuBar()->addMenu(tr("&View"));
    QAction *fit = view->addAction(tr("Zoom to &Fit"), m_sketch, &SketchView::zoomToFit);
    fit->setShortcut(QKeySequence(Qt::Key_F));

    // This action is in no menu, so it is added to the window itself: a shortcut works only while
    // its action belongs to a widget.
    auto *escape = new QAction(this);
    escape->setShortcut(QKeySequence(Qt::Key_Escape));
    escape->setShortcutContext(Qt::WindowShortcut);
    connect(escape, &QAction::triggered, this, &HostWindow::onEscapePressed);
    addAction(escape);
}

// --- following the model

void HostWindow::onHostChanged(unsigned changes)
{
    m_pending |= changes;
    if (changes & SimHost::DocumentsChanged)
        bindDocuments();
    // A running timer is not started again. Restarting it on each change would put the refresh off
    // for as long as changes keep coming, whereas now a steady stream is shown about every 50 ms.
    if (!m_refreshTimer.isActive())
        m_refreshTimer.start();
}

void HostWindow::bindDocuments()
{
    std::vector<std::int32_t> ids;
    for (const auto &d : m_host.openDocuments())
        ids.push_back(d->id);
    const Document *active = m_host.activeDocument();
    // The active id goes last, so a mere switch is noticed as well: with 3 and 5 open, going from
    // 3 to 5 turns {3, 5, 3} into {3, 5, 5}. With nothing open the list is {0}, which differs from
    // the empty m_boundIds, so the first call binds too.
    ids.push_back(active ? active->id : 0);
    // Binding again would reset the tree model, and the user's expanded rows would be lost.
    if (ids == m_boundIds)
        return;
    m_boundIds = std::move(ids);
    m_componentModel->setDocument(active);
    // Opens the root only, so its direct children are visible and deeper levels wait until the
    // user expands them.
    m_componentTree->expandToDepth(0);
    m_sketch->setDocument(active);
    // The numbers follow the order of the addTab calls in the constructor: 0 is Components, 1 is
    // Features.
    if (active)
        m_tabs->setCurrentIndex(active->type == DocType::Assembly ? 0 : 1);
    // The lists hold copies of the texts: they follow with the next refresh.
    m_pending |= ~0u;
}

void HostWindow::refresh()
{
    m_refreshTimer.stop();
    // Emptied before the views are filled, so a change reported meanwhile is kept for the next
    // refresh and not wiped at the end of this one.
    const unsigned changes = std::exchange(m_pending, 0u);
    ++m_refreshCount;
    // Edits change a document's unsaved mark too.
    if (changes & (SimHost::DocumentsChanged | SimHost::FeaturesChanged |
                   SimHost::ParametersChanged | SimHost::EntitiesChanged))
        showDocumentList();
    if (changes & (SimHost::FeaturesChanged | SimHost::Rebuilt | SimHost::DocumentsChanged))
        showFeatures();
    if (changes & (SimHost::ParametersChanged | SimHost::DocumentsChanged))
        showParameters();
    if (changes & (SimHost::EntitiesChanged | SimHost::ParametersChanged))
        m_sketch->sketchChanged();
    if (changes & (SimHost::SelectionChanged | SimHost::DocumentsChanged))
        showSelection();
    if (changes & SimHost::MessagesChanged)
        showMessages();
    // Tied to no bit: the call count is brought up to date with every refresh, whatever caused it.
    showCalls();
}

void HostWindow::showDocumentList()
{
    const Document *active = m_host.activeDocument();
    m_documents->clear();
    for (const auto &d : m_host.openDocuments()) {
        // For a file that does not exist the time is invalid and its text empty, so the cell stays
        // blank.
        const QDateTime written = QFileInfo(d->filePath).lastModified();
        const QString changes = !d->modified                ? QString()
                                : d->recoveryFile.isEmpty() ? tr("unsaved")
                                                            : tr("recovered, unsaved");
        auto *item = new QTreeWidgetItem({d->title, docTypeWord(d->type),
                                          written.toString(QStringLiteral("HH:mm:ss")), changes});
        // onDocumentClicked reads this title back to tell the host which document to activate.
        item->setData(0, Qt::UserRole, d->title);
        item->setToolTip(0, d->filePath);
        if (d.get() == active) {
            QFont bold = m_documents->font();
            bold.setBold(true);
            for (int c = 0; c < 4; ++c)
                item->setFont(c, bold);
            item->setIcon(0, style()->standardIcon(QStyle::SP_ArrowRight));
        }
        m_documents->addTopLevelItem(item);
        // The item can become current only once it is in the list. Doing so from code does not
        // emit itemClicked, so rebuilding the list activates nothing.
        if (d.get() == active)
            m_documents->setCurrentItem(item);
    }
    QString title = active ? active->title : QString();
    if (active && !active->recoveryFile.isEmpty())
        title += tr(" (recovered)");
    setWindowTitle(title.isEmpty() ? WindowTitle : title + QStringLiteral(" - ") + WindowTitle);
    m_saveAction->setEnabled(active);
    m_closeAction->setEnabled(active);
    // The count comes from the model, so bindDocuments must have run for the active document
    // first. Both callers of refresh see to that: the constructor calls it directly, and
    // onHostChanged before it starts the timer.
    m_componentCount->setText(
        active && active->type == DocType::Assembly
            ? tr("%n component(s)", nullptr, m_componentModel->componentCount())
            : tr("No assembly is active."));
}

void HostWindow::showFeatures()
{
    m_features->clear();
    const Document *doc = m_host.activeDocument();
    m_rebuilds->setText(doc ? tr("Rebuilt %n time(s)", nullptr, doc->rebuilds) : QString());
    if (!doc)
        return;
    // Gathered first and added in one call, so the view handles a single insertion instead of one
    // for each feature.
    QList<QTreeWidgetItem *> items;
    for (const Feature &f : doc->features) {
        auto *item = new QTreeWidgetItem({f.name, f.type});
        if (f.suppressed) {
            QFont struck = m_features->font();
            struck.setStrikeOut(true);
            for (int c = 0; c < 2; ++c) {
                item->setFont(c, struck);
                item->setForeground(c, QBrush(Qt::gray));
            }
            item->setToolTip(0, tr("suppressed"));
        }
        items << item;
    }
    m_features->addTopLevelItems(items);
}

void HostWindow::showParameters()
{
    m_parameters->clear();
    const Document *doc = m_host.activeDocument();
    if (!doc)
        return;
    QList<QTreeWidgetItem *> items;
    for (const Parameter &p : doc->parameters)
        items << new QTreeWidgetItem({p.name, host::formatDouble(p.value)});
    m_parameters->addTopLevelItems(items);
}

void HostWindow::showSelection()
{
    const Document *doc = m_host.activeDocument();
    // The order of the tests matters: a selected feature is named by its index, and the point is
    // shown only when something is selected and that index is negative.
    if (!doc || doc->selectionCount == 0)
        m_selection->setText(tr("Nothing selected"));
    else if (doc->selectedFeature >= 0)
        m_selection->setText(
            tr("Selected: %1").arg(doc->features[std::size_t(doc->selectedFeature)].name));
    else
        m_selection->setText(tr("Selected point: %1, %2, %3")
                                 .arg(number(doc->selectionPoint[0]),
                                      number(doc->selectionPoint[1]),
                                      number(doc->selectionPoint[2])));
    m_sketch->update();
}

void HostWindow::showMessages()
{
    const QStringList messages = m_host.messages();
    // Appends only what is new: with 5 shown and 7 in the list, messages 5 and 6 are added. This
    // relies on the host's list growing at the end and never being cleared.
    for (; m_shownMessages < messages.size(); ++m_shownMessages)
        m_messages->appendPlainText(messages.at(m_shownMessages));
}

void HostWindow::showCalls()
{
    // The count is put in before the call's text, so a percent sign and digit inside that text are
    // not taken for a place marker.
    const std::size_t count = m_host.callCount();
    m_calls->setText(count == 0 ? tr("No automation calls yet")
                                : tr("%1 calls; last: %2").arg(count).arg(m_host.lastCall()));
}

// --- the user's commands

void HostWindow::onDocumentClicked()
{
    if (const QTreeWidgetItem *item = m_documents->currentItem())
        m_host.activate(item->data(0, Qt::UserRole).toString());
}

void HostWindow::onSketchPointPicked(QPointF point)
{
    if (!m_host.activeDocument())
        return;
    // The sketch view is flat, so a picked point gets 0 as its third coordinate.
    m_host.selectPoint(point.x(), point.y(), 0);
}

void HostWindow::onEscapePressed()
{
    m_host.clearSelection();
}

void HostWindow::onOpenTriggered()
{
    QString folder = m_driveRoot + QStringLiteral("/drive_c");
    // Starts in drive_c where that folder exists, and in the drive root itself otherwise.
    if (!QFileInfo(folder).isDir())
        folder = m_driveRoot;
    const QString path = QFileDialog::getOpenFileName(
        this, tr("Open Document"), folder,
        tr("Tralvex documents (*.TRXMOD *.TRXASM *.TRXDRW *.trxmod *.trxasm *.trxdrw);;"
           "STEP files (*.stp *.step *.STP *.STEP);;All files (*)"));
    // The path is empty when the user cancels the dialog.
    if (!path.isEmpty())
        openFile(path);
}

void HostWindow::openFile(const QString &path)
{
    // The host answers with an error text, and an empty one means success; saveActive reads its
    // answer the same way.
    const QString error = m_host.open(path);
    if (!error.isEmpty())
        m_boxes.show(tr("The document cannot be opened.\n%1").arg(error), WindowTitle,
                     toolkit::MessageStyle::Exclamation);
}

void HostWindow::saveActive()
{
    // Checked here too, because the menu action is disabled only at the next refresh and the
    // method can also be called directly.
    if (!m_host.activeDocument())
        return;
    const QString error = m_host.saveByTitle(QString());
    if (!error.isEmpty())
        m_boxes.show(tr("The document cannot be saved.\n%1").arg(error), WindowTitle,
                     toolkit::MessageStyle::Exclamation);
}

void HostWindow::closeActive()
{
    if (const Document *doc = m_host.activeDocument())
        m_host.close(doc->title);
}

} // namespace sim
