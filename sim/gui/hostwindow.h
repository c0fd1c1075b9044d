// The stand-in host's main window: the open documents, and for the active one its component
// tree, features, parameters and a 2-D view of its sketch; the texts sent to the user; the
// automation calls received. It follows the model live but in batches, so that a tool's scan is
// not slowed by the window.
#pragma once

#include <QMainWindow>
#include <QTimer>

#include <vector>

class QLabel;
class QPlainTextEdit;
class QTabWidget;
class QTreeView;
class QTreeWidget;

namespace toolkit {
class MessageBoxes;
}

namespace sim {

class ComponentTreeModel;
class SimHost;
class SketchView;

class HostWindow : public QMainWindow
{
    Q_OBJECT
  public:
    // The host and the boxes must outlive the window; driveRoot is where Open starts looking.
    HostWindow(SimHost &host, toolkit::MessageBoxes &boxes, QString driveRoot,
               QWidget *parent = nullptr);
    ~HostWindow() override;

    // How long the window gathers the model's changes before it shows them.
    static constexpr int RefreshIntervalMs = 50;
    // How many times the window has brought its views up to date.
    int refreshCount() const { return m_refreshCount; }

    // The file menu's commands, also for the tests: Open after its file dialog.
    void openFile(const QString &path);
    void saveActive();
    void closeActive();

    SketchView *sketchView() const { return m_sketch; }

  private slots:
    void onOpenTriggered();
    void onDocumentClicked();
    void onSketchPointPicked(QPointF point);
    void onEscapePressed();
    void refresh();

  private:
    void buildMenus();
    void onHostChanged(unsigned changes);
    // Makes the views show the open documents and the active one, at once when they changed:
    // no view may keep a document the host has closed.
    void bindDocuments();
    void showDocumentList();
    void showFeatures();
    void showParameters();
    void showSelection();
    void showMessages();
    void showCalls();

    SimHost &m_host;
    toolkit::MessageBoxes &m_boxes;
    QString m_driveRoot;

    QTreeWidget *m_documents = nullptr;
    QTabWidget *m_tabs = nullptr;
    QLabel *m_componentCount = nullptr;
    QTreeView *m_componentTree = nullptr;
    ComponentTreeModel *m_componentModel = nullptr;
    QLabel *m_rebuilds = nullptr;
    QTreeWidget *m_features = nullptr;
    QTreeWidget *m_parameters = nullptr;
    SketchView *m_sketch = nullptr;
    QPlainTextEdit *m_messages = nullptr;
    QLabel *m_selection = nullptr;
    QLabel *m_calls = nullptr;
    QAction *m_saveAction = nullptr;
    QAction *m_closeAction = nullptr;

    QTimer m_refreshTimer;
    unsigned m_pending = 0;
    int m_refreshCount = 0;
    std::vector<std::int32_t> m_boundIds; // the open documents' ids, the active one last
    qsizetype m_shownMessages = 0;
};

} // namespace sim
