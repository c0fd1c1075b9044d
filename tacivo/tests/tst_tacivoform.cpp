// The Tacivo window against the recording fake host: controls, focus and keys, the three buttons.
#include "busycursor.h"
#include "tacivoform.h"
#include "testing/fakehost.h"
#include "testing/hostwaitwatcher.h"
#include "testing/recordingboxes.h"
#include "testing/windowtesting.h"
#include "twips.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace tacivo;
using host::Handle;
using host::Member;
using host::testing::FakeHost;
using toolkit::testing::RecordingBoxes;
using toolkit::testing::ShownBox;

class TestTacivoForm : public QObject
{
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void controls_data();
    void controls();
    void window();
    void resizingKeepsControls();
    void focusAndTabOrder();
    void enterAndEscapePressNothing();
    void buttons_data();
    void buttons();
    void usableAfterHostFailure();
    void hostThatWaits_data();
    void hostThatWaits();

  private:
    template <typename T = QWidget> T *control(const char *name) const
    {
        return toolkit::testing::findControl<T>(m_form.get(), name);
    }
    // A part with the features Fillet1, Boss-Extrude1 and Fillet2, active in the fake host; its
    // document.
    Handle addPart();

    std::shared_ptr<FakeHost> m_host;
    RecordingBoxes m_boxes;
    std::unique_ptr<TacivoForm> m_form;
};

void TestTacivoForm::init()
{
    m_host = std::make_shared<FakeHost>();
    m_boxes = RecordingBoxes();
    m_form = std::make_unique<TacivoForm>(m_host, &m_boxes);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    m_form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
}

void TestTacivoForm::cleanup()
{
    m_form.reset();
}

Handle TestTacivoForm::addPart()
{
    const Handle doc = m_host->addDocument(QStringLiteral("Bracket.TRXMOD"), host::DocPart);
    Handle next;
    const QString names[] = {QStringLiteral("Fillet2"), QStringLiteral("Boss-Extrude1"),
                             QStringLiteral("Fillet1")};
    for (const QString &name : names) {
        const Handle f = m_host->addObject(host::ObjectKind::Feature);
        m_host->setReply(f, Member::FeatureName, name);
        m_host->setReply(f, Member::FeatureGetNextFeature, next);
        next = f;
    }
    m_host->setReply(doc, Member::DocumentFirstFeature, next);
    m_host->setActiveDocument(doc);
    return doc;
}

void TestTacivoForm::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QRect>("twips"); // left, top, width, height
    QTest::addColumn<double>("points");

    QTest::newRow("Label1") << "Label1"
                            << "QLabel"
                            << "Enter Search Condition" << QRect(210, 45, 2175, 270) << 9.75;
    QTest::newRow("SuppressCondition") << "SuppressCondition"
                                       << "QLineEdit"
                                       << "" << QRect(270, 300, 2310, 375) << 9.75;
    QTest::newRow("Suppress") << "Suppress"
                              << "QPushButton"
                              << "Suppress" << QRect(240, 720, 1110, 285) << 8.25;
    QTest::newRow("UnSuppress") << "UnSuppress"
                                << "QPushButton"
                                << "UnSuppress" << QRect(1440, 720, 1110, 285) << 8.25;
    QTest::newRow("UnSuppressWDependents")
        << "UnSuppressWDependents"
        << "QPushButton"
        << "UnSuppress w/Dependents" << QRect(240, 1080, 2310, 315) << 8.25;
}

void TestTacivoForm::controls()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, text);
    QFETCH(QRect, twips);
    QFETCH(double, points);

    QWidget *w = control(name.toLatin1().constData());
    QCOMPARE(QString::fromLatin1(w->metaObject()->className()), className);
    QCOMPARE(w->parentWidget(), m_form.get());
    QCOMPARE(w->property("text").toString(), text);
    QCOMPARE(w->geometry(),
             toolkit::twipsRect(w, twips.x(), twips.y(), twips.width(), twips.height()));
    QCOMPARE(w->font().family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(w->font().pointSizeF(), points);
    QVERIFY(!w->font().bold());
    if (auto *b = qobject_cast<QPushButton *>(w)) {
        QVERIFY(!b->isDefault());
        QVERIFY(!b->autoDefault());
    }
    // The caption fits the fixed size in the face it is drawn with, a button's with its bevel.
    const int room = w->contentsRect().width() - (qobject_cast<QPushButton *>(w) ? 4 : 0);
    const int needed = QFontMetrics(w->font()).horizontalAdvance(text);
    QVERIFY2(needed <= room, qPrintable(QStringLiteral("%1 px for %2 px").arg(needed).arg(room)));
    QCOMPARE(QFontInfo(w->font()).family(), QStringLiteral("Liberation Sans"));
}

void TestTacivoForm::window()
{
    QCOMPARE(m_form->objectName(), QStringLiteral("TacivoForm"));
    QCOMPARE(m_form->windowTitle(), QStringLiteral("Feature Suppression"));
    QCOMPARE(m_form->size(), toolkit::twipsSize(m_form.get(), 2805, 1650));
    QCOMPARE(m_form->pos(), toolkit::twipsRect(m_form.get(), 7410, 810, 0, 0).topLeft());
    QVERIFY(m_form->windowFlags() & Qt::WindowMinimizeButtonHint);
    QVERIFY(m_form->windowFlags() & Qt::WindowMaximizeButtonHint);
    // An ordinary resizable window.
    QVERIFY(m_form->minimumSize() != m_form->maximumSize());
}

void TestTacivoForm::resizingKeepsControls()
{
    QList<QRect> before;
    const QList<QWidget *> children = m_form->findChildren<QWidget *>();
    for (QWidget *w : children)
        before << w->geometry();
    m_form->resize(m_form->size() * 2);
    QTRY_COMPARE(m_form->size(), toolkit::twipsSize(m_form.get(), 2805, 1650) * 2);
    for (qsizetype i = 0; i < children.size(); ++i)
        QCOMPARE(children[i]->geometry(), before[i]);
}

void TestTacivoForm::focusAndTabOrder()
{
    QCOMPARE(QApplication::focusWidget(), control("SuppressCondition"));
    const char *order[] = {"Suppress", "UnSuppress", "UnSuppressWDependents", "SuppressCondition"};
    for (const char *name : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), control(name));
    }
    QCOMPARE(control("Label1")->focusPolicy(), Qt::NoFocus);
}

void TestTacivoForm::enterAndEscapePressNothing()
{
    addPart();
    auto *box = control<QLineEdit>("SuppressCondition");
    QTest::keyClicks(box, QStringLiteral("Fillet"));
    QTest::keyClick(box, Qt::Key_Return);
    QTest::keyClick(box, Qt::Key_Enter);
    QTest::keyClick(box, Qt::Key_Escape);
    QVERIFY(m_host->journal().isEmpty());
    QVERIFY(m_boxes.boxes.isEmpty());
    QVERIFY(m_form->isVisible());
    QCOMPARE(box->text(), QStringLiteral("Fillet"));
}

void TestTacivoForm::buttons_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("message");

    QTest::newRow("Suppress") << "Suppress"
                              << "fillet"
                              << "EditSuppress"
                              << "Suppressed  2 feature(s)";
    QTest::newRow("UnSuppress") << "UnSuppress"
                                << "fillet"
                                << "EditUnSuppress"
                                << "Unsuppressed  2 feature(s)";
    QTest::newRow("UnSuppressWDependents") << "UnSuppressWDependents"
                                           << "fillet"
                                           << "EditUnsuppressDependent"
                                           << "Unsuppressed  2 feature(s)\nand their dependents";
    // The text goes to the routine as it stands, blanks included.
    QTest::newRow("blank-not-trimmed") << "Suppress"
                                       << " fillet"
                                       << ""
                                       << "";
}

void TestTacivoForm::buttons()
{
    QFETCH(QString, button);
    QFETCH(QString, search);
    QFETCH(QString, edit);
    QFETCH(QString, message);

    addPart();
    auto *box = control<QLineEdit>("SuppressCondition");
    QTest::keyClicks(box, search);
    bool busyAtBox = false;
    m_boxes.onShow = [&] { busyAtBox = toolkit::applicationIsBusy(); };
    QTest::mouseClick(control(button.toLatin1().constData()), Qt::LeftButton);

    const QStringList journal = m_host->journal();
    QCOMPARE(journal.filter(QStringLiteral(".Name()")).size(), 3);
    if (message.isEmpty()) {
        QVERIFY(m_boxes.boxes.isEmpty());
        QVERIFY(journal.filter(QStringLiteral("SelectByID")).isEmpty());
    } else {
        QCOMPARE(m_boxes.boxes, QList<ShownBox>({{message, "Complete", 0}}));
        QVERIFY(busyAtBox);
        QCOMPARE(journal.filter(QStringLiteral("SelectByID")),
                 QStringList({"Document#1.SelectByID(\"Fillet1\", \"BODYFEATURE\", 0, 0, 0)",
                              "Document#1.SelectByID(\"Fillet2\", \"BODYFEATURE\", 0, 0, 0)"}));
        QCOMPARE(journal.filter(QStringLiteral("Document#1.Edit")),
                 QStringList({"Document#1." + edit + "()", "Document#1." + edit + "()",
                              "Document#1.EditRebuild()"}));
    }
    QVERIFY(!toolkit::applicationIsBusy());
    // The window stays as it was, with the search text unchanged.
    QCOMPARE(box->text(), search);
    QVERIFY(m_form->isVisible());
}

void TestTacivoForm::usableAfterHostFailure()
{
    addPart();
    m_host->setUnreachable(true);
    QTest::mouseClick(control("Suppress"), Qt::LeftButton);
    QCOMPARE(m_boxes.boxes.size(), 1);
    QCOMPARE(m_boxes.boxes[0].title, QStringLiteral("Error"));
    QCOMPARE(m_boxes.boxes[0].style, 48);
    QVERIFY(!toolkit::applicationIsBusy());

    m_host->setUnreachable(false);
    QTest::mouseClick(control("Suppress"), Qt::LeftButton);
    QCOMPARE(m_boxes.boxes.size(), 2);
    QCOMPARE(m_boxes.boxes[1], ShownBox({"Suppressed  3 feature(s)", "Complete", 0}));
}

void TestTacivoForm::hostThatWaits_data()
{
    QTest::addColumn<bool>("answers"); // or the call times out
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<ShownBox>("box");

    const QString caption = QStringLiteral("Feature Suppression");
    const QString waiting = toolkit::notAnsweringTitle(caption);
    // The host answers each edit after a second and a half: the title says so twice.
    QTest::newRow("slow") << true << QStringList{waiting, caption, waiting, caption}
                          << ShownBox{"Suppressed  2 feature(s)", "Complete", 0};
    // The first edit gets no answer: the feature it was for may have changed all the same.
    QTest::newRow("frozen") << false << QStringList{waiting, caption}
                            << ShownBox{"Tralvex did not answer in time while the matching "
                                        "features were being suppressed, before any other "
                                        "feature was changed. \"Fillet1\" may have been "
                                        "changed. The part was not rebuilt.",
                                        "Error", 48, "Call: Document#1.EditSuppress"};
}

void TestTacivoForm::hostThatWaits()
{
    QFETCH(bool, answers);
    QFETCH(QStringList, titles);
    QFETCH(ShownBox, box);

    const Handle doc = addPart();
    m_host->setWaiting(doc, Member::DocumentEditSuppress, std::chrono::milliseconds(1500),
                       answers ? FakeHost::AfterWaiting::Answers
                               : FakeHost::AfterWaiting::TimesOut);
    toolkit::testing::HostWaitWatcher watcher(m_form.get(), QStringLiteral("Feature Suppression"));
    QTest::keyClicks(control<QLineEdit>("SuppressCondition"), QStringLiteral("fillet"));
    QTest::mouseClick(control("Suppress"), Qt::LeftButton);

    QCOMPARE(watcher.titles, titles);
    QVERIFY2(watcher.paintsWhileWaiting > 0, "the window was not painted while the host waited");
    QCOMPARE(m_boxes.boxes, QList<ShownBox>{box});
    QVERIFY(!toolkit::applicationIsBusy());
    QCOMPARE(m_form->windowTitle(), QStringLiteral("Feature Suppression"));

    // The host answers again: the same window's next command runs to its end.
    m_host->setWaiting(doc, Member::DocumentEditSuppress, std::chrono::milliseconds(0),
                       FakeHost::AfterWaiting::Answers);
    m_boxes.boxes.clear();
    QTest::mouseClick(control("Suppress"), Qt::LeftButton);
    QCOMPARE(m_boxes.boxes, QList<ShownBox>({{"Suppressed  2 feature(s)", "Complete", 0}}));
}

QTEST_MAIN(TestTacivoForm)
#include "tst_tacivoform.moc"
