/*
 * Drives the viewer's window through Qt Test with clicks, keys, drops and menus, then compares
 * what it shows and the Test1.xml it writes in the current folder. init gives a test its own
 * folder, input, cleared settings and window, whose boxes are answered from a script; Read queues
 * a file name there and presses the button. Some tests go past the window to the element model,
 * the command line or the replaced outputs. The current folder, code page, reader settings and
 * file size limit belong to the process, so a test that changes one has to put it back.
 */
#include "about_dlg.h"
#include "attribute_grid.h"
#include "element_model.h"
#include "element_search.h"
#include "large_text_view.h"
#include "old_outputs.h"
#include "model/walk.h"
#include "platform/codepage.h"
#include "fileio/xml_file.h"
#include "reader/parallel_read.h"
#include "viewer_app.h"
#include "viewer_dlg.h"
#include "viewer_prompts.h"
#include "writer/write_document.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>
#include <sys/resource.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Answers the file dialog from a list and records every message box.
class CScriptedPrompts : public IViewerPrompts {
public:
    // Answers are used up from the front. With none left the answer is an empty name, the same as
    // a dialog that was cancelled, so a test can tell that no file was asked for by the document
    // staying as it was.
    QString ChooseFile(QWidget*) override { return listAnswers.isEmpty() ? QString() : listAnswers.takeFirst(); }
    bool ShowWarning(QWidget*, const QString& strText) override
    {
        listWarnings << strText;
        // The text is recorded before it is counted, so with nWarningsWanted at 3 the answers are
        // 1 < 3, 2 < 3 and then 3 < 3: the third warning is still recorded, and its false asks for
        // no more.
        return listWarnings.size() < nWarningsWanted;
    }
    void ShowError(QWidget*, const QString& strText) override { listErrors << strText; }
    // The order in here matters: the step and its per-mille are stored first, then the hook runs
    // and can read them, and the cancel is looked up last, so that a hook which sets strCancelAt
    // stops the very report it was called from.
    bool ShowProgress(QWidget*, const QString& strStep, int nPerMille) override
    {
        // Reports of one step in a row leave a single entry, so the list holds the order of the
        // steps however often each was reported.
        if (listSteps.isEmpty() || listSteps.last() != strStep)
            listSteps << strStep;
        nLastPerMille = nPerMille;
        if (fnAtProgress)
            fnAtProgress();
        // The step is matched by its beginning, so "Reading" stops "Reading input.xml...". The
        // empty string has to be ruled out first, because every text starts with it and each
        // report would be a cancel.
        return strCancelAt.isEmpty() || !strStep.startsWith(strCancelAt);
    }
    void EndProgress() override { ++nEnded; }

    // File names still to be given, oldest first. Read appends one, and a test that presses a key
    // or button by itself has to append its own before.
    QStringList listAnswers;
    QStringList listWarnings;
    QStringList listErrors;
    qsizetype nWarningsWanted = std::numeric_limits<qsizetype>::max();
    QStringList listSteps;
    int nLastPerMille = -1;
    QString strCancelAt;  // the step at which the person stops the Read
    std::function<void()> fnAtProgress;  // called at each step of the progress
    // Counts the ends of the progress, so that a test can check that a stopped Read closes its
    // progress too.
    int nEnded = 0;
};

// The process's peak resident memory so far, in KiB.
long PeakKib()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in KiB. It is a high-water mark that does not fall when memory is
    // freed, so two readings tell how much the peak grew between them and nothing about what is in
    // use now.
    return usage.ru_maxrss;
}

// The first line expected of every written Test1.xml, whatever declaration or encoding the input
// had. Expected outputs are put together from it.
const QByteArray g_declaration = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n";

// Gives an empty array when the file cannot be opened, so a missing file looks like an empty one.
// Tests that compare with "previous" or a full document are not misled by that.
QByteArray Slurp(const QString& strPath)
{
    QFile file(strPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void Spit(const QString& strPath, const QByteArray& data)
{
    QFile file(strPath);
    // A failed check returns from this helper alone: the test is marked as failed, but the calling
    // function goes on to its next line. The file is truncated when opened, and closed and flushed
    // when the QFile goes out of scope.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
}

}  // namespace

class CViewerTest : public QObject {
    Q_OBJECT

private:
    // Declared before the window so that it outlives it even without cleanup: members are
    // destroyed in reverse order, and the window works in this folder.
    std::unique_ptr<QTemporaryDir> m_pDir;
    // Shared with the window, so a test can change the script while the window uses it, and a
    // second window made within one test can go on with the same script and its records.
    std::shared_ptr<CScriptedPrompts> m_pPrompts;
    std::unique_ptr<CViewerDlg> m_pDlg;
    QString m_strInput;

    // Looks a widget up by its object name and type together, and gives null when either does not
    // fit. The helpers below use the result unchecked, so renaming a control in the window makes
    // them fail here.
    template <class T>
    T* Control(const char* pszName) const
    {
        return m_pDlg->findChild<T*>(QString::fromLatin1(pszName));
    }
    QString Status() const { return Control<QLabel>("Status")->text(); }
    QString StatusLine() const { return Control<QLabel>("StatusLine")->text(); }
    QString ElementPath() const { return Control<QLabel>("ElementPath")->text(); }
    QString ElementText() const { return Control<QPlainTextEdit>("ElementText")->toPlainText(); }
    QLineEdit* Tag() const { return Control<QLineEdit>("Tag"); }

    // Queues the file name before the click, since the window asks for it while the click is
    // handled. An empty strFile is queued like any other and stands for a cancelled dialog. The
    // click returns when the Read is over, so callers check the outcome at once.
    void Read(const QString& strTag, const QString& strFile)
    {
        Tag()->setText(strTag);
        m_pPrompts->listAnswers << strFile;
        QTest::mouseClick(Control<QPushButton>("Read"), Qt::LeftButton);
    }

    // Follows row numbers down from the top: {0} is the document's root and {0, 1} its second
    // child. A row that the model does not show yet gives an invalid index, which as a parent
    // means the top level again, so rows have to be shown before they are asked for.
    QModelIndex Item(const QList<int>& listRows) const
    {
        QModelIndex index;
        for (const int nRow : listRows)
            index = m_pDlg->GetTree()->model()->index(nRow, 0, index);
        return index;
    }

    // A left click at horizontal offset nX on the row of index (-1: the middle of its label).
    void ClickRow(const QModelIndex& index, int nX = -1)
    {
        QTreeView* pTree = m_pDlg->GetTree();
        // The rectangle is empty for a row under a collapsed parent, so a test expands the parent
        // before it clicks a child.
        const QRect rect = pTree->visualRect(index);
        QTest::mouseClick(pTree->viewport(), Qt::LeftButton, {},
                          QPoint(nX < 0 ? rect.center().x() : nX, rect.center().y()));
    }

    // Gives the grid as "name=value" texts. Row 0 is the heading, which reads "Attr=Value", and a
    // row with nothing in it reads "=", so an element without attributes still gives a list of
    // one.
    QStringList GridRows() const
    {
        QStringList list;
        CAttributeGrid* pGrid = m_pDlg->GetGrid();
        for (int nRow = 0; nRow < pGrid->GetRowCount(); ++nRow)
            list << pGrid->GetItemText(nRow, 0) + "=" + pGrid->GetItemText(nRow, 1);
        return list;
    }

    // The element array's index of the tree's current item, -1 for none.
    int Current() const
    {
        // The model keeps an element's pre-order number in the index's internal id, so the tests
        // can name elements by number: in the sample input root is 0, first 1, inner 2 and second
        // 3.
        const QModelIndex index = m_pDlg->GetTree()->currentIndex();
        return index.isValid() ? static_cast<int>(index.internalId()) : -1;
    }

    // Each record makes two elements, so in pre-order record i is element 1 + 2 * i and its sub
    // the one after it. Records(70000) is thus a tree of 1 + 140000 elements.
    QByteArray Records(int nRecords) const
    {
        QByteArray input = "<r>";
        for (int i = 0; i < nRecords; ++i)
            input += "<item n=\"" + QByteArray::number(i) + "\"><sub>text</sub></item>\n";
        return input + "</r>";
    }

    // Lives as long as the test object, unlike m_pDir, because the settings path is set once for
    // the run while the settings in it are cleared before each test.
    QTemporaryDir m_dirSettings;

private slots:
    void initTestCase()
    {
        // The active code page is one value for the process. The expected names and texts below
        // are UTF-8, so it is set before any test reads a file.
        codepage::SetActive(codepage::ECodePage::Utf8);
        // The window's remembered size and files go to a folder of the test's own.
        QVERIFY(m_dirSettings.isValid());
        // Has to come before the first QSettings object is made, as the path does not reach
        // objects that exist already. Without it the tests would read and clear the settings of
        // the person who runs them.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dirSettings.path());
    }

    void init()
    {
        m_pDir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_pDir->isValid());
        // The window writes Test1.xml to the current folder, so the process moves into the test's
        // own folder before a window exists.
        QVERIFY(QDir::setCurrent(m_pDir->path()));
        m_strInput = m_pDir->filePath("input.xml");
        // Small, but with something for each rule: spaces around a value, attributes out of name
        // order, both kinds of quote, an escaped character, and text followed by a child.
        Spit(m_strInput, "<?xml version=\"1.0\"?>\n<root a=\" 1 \">\n  <first z=\"26\" b=\"2\" m='x'>"
                         "One &amp; two\n    <inner/>\n  </first>\n  <second>2nd</second>\n</root>\n");
        // Sizes, splitter places and recent files of the test before would otherwise show in this
        // one; startState relies on finding none.
        QSettings("Quillmark", "Quillmark").clear();
        m_pPrompts = std::make_shared<CScriptedPrompts>();
        m_pDlg = std::make_unique<CViewerDlg>(nullptr, m_pPrompts);
        m_pDlg->show();
        // Clicks and keys go to real places on the screen and to the focused widget, so nothing is
        // sent until the window has been exposed.
        QVERIFY(QTest::qWaitForWindowExposed(m_pDlg.get()));
    }

    // The window goes first, while its folder is still there. The process then leaves the folder
    // before it is removed, so that the next test does not start in a current folder that no
    // longer exists.
    void cleanup()
    {
        m_pDlg.reset();
        QDir::setCurrent(QDir::tempPath());
        m_pDir.reset();
    }

    void startState()
    {
        // Ten rows are the heading and nine empty ones: the grid is filled up with blank rows
        // before any element is shown.
        QCOMPARE(m_pDlg->GetGrid()->GetRowCount(), 10);
        QCOMPARE(GridRows().first(), QString("Attr=Value"));
        QCOMPARE(GridRows().mid(1), QStringList(9, "="));
        QCOMPARE(m_pDlg->GetTree()->model()->rowCount(), 0);
        QCOMPARE(Tag()->text(), QString());
        QCOMPARE(Status(), QString());
        QCOMPARE(ElementText(), QString());
        QCOMPARE(StatusLine(), QString());
        QCOMPARE(m_pDlg->windowTitle(), QString("Quillmark"));
        QVERIFY(!Control<QPushButton>("OK")->isDefault());  // Enter presses no button of its own
        QVERIFY(!m_pDlg->GetTree()->accessibleName().isEmpty());
        QVERIFY(!Control<QWidget>("FindBar")->isVisible());
        QVERIFY(!Control<QToolButton>("RecentFiles")->isEnabled());
        // The original layout's size is the first and the least; the window can grow.
        QCOMPARE(m_pDlg->size(), m_pDlg->minimumSize());
        QVERIFY(m_pDlg->maximumWidth() > 2000);
        QVERIFY(Control<QPlainTextEdit>("ElementText")->isReadOnly());
        QCOMPARE(m_pDlg->GetGrid()->editTriggers(), QAbstractItemView::NoEditTriggers);
    }

    void confirmedReadThenClicks()
    {
        Read("", m_strInput);
        // The expected text shows the writer's rules at once: the value " 1 " loses its spaces, z,
        // b, m come out in name order and in double quotes, the ampersand is escaped again, and an
        // element with text has its end tag on a line of its own.
        QCOMPARE(Slurp("Test1.xml"), g_declaration + "<root a=\"1\">\n<first b=\"2\" m=\"x\" z=\"26\">One &amp; two\n"
                                                      "<inner/>\n</first>\n<second>2nd\n</second>\n</root>\n");
        QAbstractItemModel* pModel = m_pDlg->GetTree()->model();
        QCOMPARE(pModel->rowCount(), 1);
        QCOMPARE(Item({0}).data().toString(), QString("root"));
        QVERIFY(!m_pDlg->GetTree()->isExpanded(Item({0})));
        // The file and the root show as soon as the Read is over.
        QCOMPARE(Status(), "File:" + m_strInput);
        QCOMPARE(Current(), 0);
        QCOMPARE(GridRows(), (QStringList{"Attr=Value", "a=1"}));
        QCOMPARE(ElementPath(), QString("/root"));

        Tag()->setText("typed later");
        // The root is current already after the Read, so this click changes nothing, and the tag
        // typed by hand must survive it. The click on another element below is the one that puts
        // the last Read's tag back.
        ClickRow(Item({0}));
        QCOMPARE(GridRows(), (QStringList{"Attr=Value", "a=1"}));
        QCOMPARE(Tag()->text(), QString("typed later"));  // the same element: nothing to show again

        m_pDlg->GetTree()->expand(Item({0}));
        ClickRow(Item({0, 0}));
        QCOMPARE(GridRows(), (QStringList{"Attr=Value", "b=2", "m=x", "z=26"}));
        QCOMPARE(ElementText(), QString("One & two"));
        QCOMPARE(Tag()->text(), QString());  // the tag of the last Read
        QCOMPARE(Item({0, 1}).internalId(), quintptr(3));  // pre-order: root, first, inner, second

        ClickRow(Item({0, 1}), 1);  // on the indent, left of the label
        QCOMPARE(GridRows(), QStringList{"Attr=Value"});
        QCOMPARE(ElementText(), QString("2nd"));

        ClickRow(Item({0, 0}), m_pDlg->GetTree()->viewport()->width() - 2);  // right of the label
        QCOMPARE(GridRows().size(), 4);
        // A click in the empty room under the rows hits no index, so the grid keeps the element
        // shown before it.
        QTest::mouseClick(m_pDlg->GetTree()->viewport(), Qt::LeftButton, {},
                          QPoint(10, m_pDlg->GetTree()->viewport()->height() - 3));  // below the last item
        QCOMPARE(GridRows().size(), 4);

        QCOMPARE(Current(), 1);  // the clicked row is current, so the keys go on from there
    }

    void keysShowWhatAClickShows()
    {
        Read("", m_strInput);
        QTreeView* pTree = m_pDlg->GetTree();
        // One key press and what must be shown after it. The steps build on each other: each
        // starts from the element where the one before it ended.
        struct SStep {
            int nKey;
            const char* pszText;  // typed instead of a key, when set
            int nCurrent;
            QStringList listGrid;
            QString strText;
            QString strPath;
        };
        // The root is expanded by the first step but first stays collapsed, so inner is not among
        // the visible rows. That is why Down, End and Up go between 0, 1 and 3 and element 2 does
        // not turn up.
        const SStep aSteps[] = {
            {Qt::Key_Right, nullptr, 0, {"Attr=Value", "a=1"}, "", "/root"},  // expands
            {Qt::Key_Down, nullptr, 1, {"Attr=Value", "b=2", "m=x", "z=26"}, "One & two", "/root/first"},
            {Qt::Key_End, nullptr, 3, {"Attr=Value"}, "2nd", "/root/second"},
            {Qt::Key_Home, nullptr, 0, {"Attr=Value", "a=1"}, "", "/root"},
            {0, "sec", 3, {"Attr=Value"}, "2nd", "/root/second"},  // type-ahead
            {Qt::Key_Up, nullptr, 1, {"Attr=Value", "b=2", "m=x", "z=26"}, "One & two", "/root/first"},
        };
        for (const SStep& step : aSteps) {
            if (step.pszText)
                QTest::keyClicks(pTree, step.pszText);
            else
                QTest::keyClick(pTree, static_cast<Qt::Key>(step.nKey));
            QCOMPARE(Current(), step.nCurrent);
            QCOMPARE(GridRows(), step.listGrid);
            QCOMPARE(ElementText(), step.strText);
            QCOMPARE(ElementPath(), step.strPath);
        }
    }

    void cancelledChoiceKeepsEverything()
    {
        Read("", m_strInput);
        ClickRow(Item({0}));
        const QByteArray written = Slurp("Test1.xml");
        // The empty answer cancels the dialog. The tree, the grid, the label and the written file
        // must then be those of the Read before, so a Read may not clear anything until a file has
        // been chosen.
        Read("", QString());
        QCOMPARE(m_pDlg->GetTree()->model()->rowCount(), 1);
        QCOMPARE(m_pDlg->GetRoot().GetChildCount(), 2);
        QCOMPARE(GridRows(), (QStringList{"Attr=Value", "a=1"}));
        QCOMPARE(Status(), "File:" + m_strInput);
        QCOMPARE(Slurp("Test1.xml"), written);
    }

    void tagMatchingNothing()
    {
        Read("nothing", m_strInput);
        // With no element of that name in the input, the root still takes the tag's name and is
        // written as an empty element, so there is a row to click.
        QCOMPARE(Slurp("Test1.xml"), g_declaration + "<nothing/>\n");
        QCOMPARE(m_pDlg->GetTree()->model()->rowCount(), 1);
        QCOMPARE(Item({0}).data().toString(), QString("nothing"));
        ClickRow(Item({0}));
        QCOMPARE(GridRows(), QStringList{"Attr=Value"});
        QCOMPARE(ElementText(), QString());
        Read("second", m_strInput);  // clearing the root also cleared its end-of-input flag
        QCOMPARE(Slurp("Test1.xml"), g_declaration + "<second>2nd\n</second>\n");
    }

    void rereadsAndReadsItsOwnOutput()
    {
        Read("first", m_strInput);
        const QByteArray once = Slurp("Test1.xml");
        Read("first", m_strInput);
        QCOMPARE(Slurp("Test1.xml"), once);
        // Here the input is the output of the Read before, so the new content cannot be written
        // over the file while it is still being read. Written text read back must give the same
        // text, which also shows that sorting and trimming settle after one pass.
        Read("", m_pDir->filePath("Test1.xml"));
        QCOMPARE(Slurp("Test1.xml"), once);
        QCOMPARE(m_pDlg->GetElements().size(), size_t(2));
    }

    // Under a locale's single-byte code page, a UTF-16 file is read and shown as UTF-8, and written so;
    // the locale's code page is back after the Read. An encoding no one knows is a warning.
    void fileInItsOwnEncoding()
    {
        // Puts the single-byte code page in force for this test, and the earlier one back when the
        // function is left, also by a failed check.
        const codepage::CScope scope(codepage::ECodePage::SingleByte);
        const QString strText =
            QString::fromUtf8("\xEF\xBB\xBF<caf\xC3\xA9 a=\"\xE2\x82\xAC\">\xE6\x97\xA5</caf\xC3\xA9>");
        QByteArray utf16;
        // Writes each UTF-16 unit with its low byte first: '<' (U+003C) becomes 3C 00 and the euro
        // sign (U+20AC) becomes AC 20. QByteArray{1, c} is an array of one byte c.
        for (const QChar c : strText)
            utf16 += QByteArray{1, static_cast<char>(c.unicode() & 0xFF)} + static_cast<char>(c.unicode() >> 8);
        Spit(m_strInput, utf16);
        Read("", m_strInput);
        // The Read may change the code page while it works on a file in another encoding, but it
        // must leave the one it found.
        QCOMPARE(codepage::GetActive(), codepage::ECodePage::SingleByte);
        QCOMPARE(Slurp("Test1.xml"), g_declaration + "<caf\xC3\xA9 a=\"\xE2\x82\xAC\">\xE6\x97\xA5\n</caf\xC3\xA9>\n");
        QCOMPARE(Item({0}).data().toString(), QString::fromUtf8("caf\xC3\xA9"));
        ClickRow(Item({0}));
        QCOMPARE(GridRows(), (QStringList{"Attr=Value", QString::fromUtf8("a=\xE2\x82\xAC")}));
        QCOMPARE(ElementText(), QString::fromUtf8("\xE6\x97\xA5"));

        Spit(m_strInput, "<?xml version='1.0' encoding='no-such-set'?><r/>");
        Read("", m_strInput);
        // The encoding is a warning and not an error: the element is still read and shown, as the
        // next line checks.
        QCOMPARE(m_pPrompts->listWarnings, QStringList{"Warning Unknown Encoding no-such-set\nin input.xml, line 1, column 1"});
        QCOMPARE(Item({0}).data().toString(), QString("r"));
    }

    // A converted file of a few blocks goes through the same steps as any, and Cancel stops its reading.
    void convertedReadShowsProgressAndStops()
    {
        // The length is given because the literal holds zero bytes, at the first of which a plain
        // C string would end: two bytes of byte order mark and three characters of two bytes make
        // 8.
        QByteArray input("\xFF\xFE<\0r\0>\0", 8);
        for (int i = 0; i < 300000; ++i)
            input += QByteArray("<\0i\0/\0>\0\n\0", 10);
        Spit(m_strInput, input);
        Read("", m_strInput);
        QCOMPARE(m_pPrompts->listSteps,
                 (QStringList{"Reading input.xml...", "Writing Test1.xml...", "Showing the elements..."}));
        // The root and 300000 items. The root has no end tag, so this also shows that an element
        // still open at the end of the input is kept.
        QCOMPARE(m_pDlg->GetElements().size(), size_t(300001));
        m_pPrompts->strCancelAt = "Reading";
        Read("", m_strInput);
        QVERIFY(m_pDlg->GetElements().empty());
        // A cancel is the person's own choice and not a failure, so it brings up no error box.
        QVERIFY(m_pPrompts->listErrors.isEmpty());
    }

    void warningsHoldTheirOrder()
    {
        Spit(m_strInput, "<r></x>t</r>");
        Read("", m_strInput);
        // Columns count from 1: the start tag fills 1 to 3, so the stray end tag begins at 4, the
        // text is at 8 and the last end tag at 9. That one is reported too, so an unmatched end
        // tag also changes what the tags after it are matched with.
        QCOMPARE(m_pPrompts->listWarnings,
                 (QStringList{"Warning Element Terminator exists without matching initial Block /x\nin input.xml, line 1, column 4",
                              "Warning Element Terminator exists without matching initial Block /r\nin input.xml, line 1, column 9"}));
    }

    void manyWarningsCanBeSkipped()
    {
        QByteArray input = "<r>";
        for (int i = 0; i < 100000; ++i)
            input += "</x>";
        Spit(m_strInput, input);
        // The third box answers that no more are wanted, and the 99997 or more warnings after it
        // must not be shown.
        m_pPrompts->nWarningsWanted = 3;
        Read("", m_strInput);
        QCOMPARE(m_pPrompts->listWarnings.size(), 3);
        // A stray end tag leaves an element in the tree as well, so the count is the root and one
        // for each of the 100000.
        QCOMPARE(m_pDlg->GetElements().size(), size_t(100001));  // the parse went on to the end

        // The real box: Enter goes on, the second button waves the rest through.
        CDialogPrompts prompts;
        // ShowWarning waits in an event loop of its own, so the answer has to be queued before the
        // call. A timer of 0 ms fires once that loop runs, when the box is the active modal
        // widget.
        QTimer::singleShot(0, this, [] { QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Return); });
        QVERIFY(prompts.ShowWarning(m_pDlg.get(), "first"));
        QTimer::singleShot(0, this, [] {
            QWidget* pModal = QApplication::activeModalWidget();
            QPushButton* pSkip = pModal ? pModal->findChild<QPushButton*>("SkipWarnings") : nullptr;
            QVERIFY(pSkip);
            pSkip->click();
        });
        QVERIFY(!prompts.ShowWarning(m_pDlg.get(), "second"));
    }

    void failedWriteKeepsThePreviousOutput()
    {
        Spit("Test1.xml", "previous");
        QByteArray input = "<r>";
        for (int i = 0; i < 5000; ++i)
            input += "<item n=\"" + QByteArray::number(i) + "\">text</item>\n";
        // The input is written before the limit is set: at 24 bytes or more a line for 5000 lines
        // it is itself longer than the limit allows.
        Spit(m_strInput, input + "</r>");
        // A file size limit makes the write fail midway, as a full disk would.
        std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered further down. The hard one is kept as it was, because a
        // process without privileges could not raise it again afterwards.
        rlimit limitOld {};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &limitOld), 0);
        rlimit limitSmall = limitOld;
        limitSmall.rlim_cur = 60000;  // less than the output
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limitSmall), 0);
        Read("", m_strInput);
        // Put back before the first check, since a check that fails leaves the function and the
        // small limit would then hold for the tests that follow. The signal is ignored above
        // because its default action ends the process instead of letting the write fail.
        setrlimit(RLIMIT_FSIZE, &limitOld);
        QCOMPARE(m_pPrompts->listErrors.size(), 1);
        QVERIFY(m_pPrompts->listErrors.last().contains("File too large"));
        QCOMPARE(Slurp("Test1.xml"), QByteArray("previous"));
        // Hidden files are listed too, so a temporary file left behind by the failed write would
        // show up here.
        QCOMPARE(QDir().entryList(QDir::Files | QDir::Hidden), (QStringList{"input.xml", "Test1.xml"}));
        // The root and 5000 items: a failed write does not cost the person the document that was
        // read.
        QCOMPARE(m_pDlg->GetElements().size(), size_t(5001));
    }

    void temporaryFileIsPrivateUntilShown()
    {
        Spit("Test1.xml", "previous");
        // Group and others may read the old output, a mode wider than the temporary file's, so
        // that the two can be told apart below.
        QVERIFY(QFile::setPermissions("Test1.xml", QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                                       QFile::ReadOther));
        QStringList listModes;
        // Runs at each report of the progress, while the new output is still under its temporary
        // name, and notes the mode of each file of that name pattern.
        m_pPrompts->fnAtProgress = [&] {
            for (const QFileInfo& info : QDir().entryInfoList({".qm-*"}, QDir::Files | QDir::Hidden))
                listModes << QString::number(info.permissions(), 16);
        };
        Read("", m_strInput);
        QVERIFY(!listModes.isEmpty());
        // Qt reports the owner's bits a second time as the User bits when the process owns the
        // file, so both sets are expected for a mode that gives reading and writing to the owner
        // alone.
        QCOMPARE(listModes.first(), QString::number(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser |
                                                        QFile::WriteUser, 16));
        listModes.removeDuplicates();
        // One distinct mode is left, so the file is not opened up to others at an earlier step of
        // the Read than the last report.
        QCOMPARE(listModes.size(), 1);
        // Once in place, the output has the mode of the file it replaced, with reading for group
        // and others.
        QCOMPARE(QFile::permissions("Test1.xml"), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser |
                                                      QFile::WriteUser | QFile::ReadGroup | QFile::ReadOther);
        QVERIFY(Slurp("Test1.xml").startsWith(g_declaration));
        QCOMPARE(QDir().entryList(QDir::Files | QDir::Hidden), (QStringList{"input.xml", "Test1.xml"}));
    }

    void progressAndCancel()
    {
        QByteArray input = "<r>";
        for (int i = 0; i < 70000; ++i)
            input += "<item n=\"" + QByteArray::number(i) + "\">text</item>\n";
        Spit(m_strInput, input + "</r>");
        Read("", m_strInput);
        QCOMPARE(m_pPrompts->listSteps,
                 (QStringList{"Reading input.xml...", "Writing Test1.xml...", "Showing the elements..."}));
        // The per-mille runs over the whole Read and does not start again with each step, so the
        // last report lies near 1000.
        QVERIFY(m_pPrompts->nLastPerMille >= 900);
        QCOMPARE(m_pPrompts->nEnded, 1);
        const QByteArray written = Slurp("Test1.xml");
        QVERIFY(written.size() > 1000000);

        // Stopped at any step: no tree, no document, and the previous Test1.xml.
        for (const char* pszStep : {"Reading", "Writing", "Showing"}) {
            // Written anew for each step, so that a pass cannot lean on what an earlier one left.
            Spit("Test1.xml", "previous");
            m_pPrompts->strCancelAt = pszStep;
            Read("", m_strInput);
            QCOMPARE(m_pDlg->GetTree()->model()->rowCount(), 0);
            QCOMPARE(m_pDlg->GetRoot().GetChildCount(), 0);
            QVERIFY(m_pDlg->GetElements().empty());
            // This holds for a stop at "Showing" too, which comes after the writing, so the new
            // output may take the old one's name only when the tree has been shown.
            QCOMPARE(Slurp("Test1.xml"), QByteArray("previous"));
            QCOMPARE(QDir().entryList(QDir::Files | QDir::Hidden), (QStringList{"input.xml", "Test1.xml"}));
            QVERIFY(m_pPrompts->listErrors.isEmpty());
        }
        // One Read that finished and three that were stopped: the progress is ended once for each.
        QCOMPARE(m_pPrompts->nEnded, 4);
        m_pPrompts->strCancelAt.clear();
        Read("", m_strInput);
        QCOMPARE(Slurp("Test1.xml"), written);
        QCOMPARE(m_pDlg->GetElements().size(), size_t(70001));
    }

    // A file read on several threads (made to be, small as it is) shows what a read on one shows,
    // with its progress, and Cancel stops it at any report of its reading.
    void parallelReadShowsTheSameAndStops()
    {
        QByteArray input = "<r>\n";
        for (int i = 0; i < 70000; ++i) {
            input += "  <item n=\"" + QByteArray::number(i) + "\">text</item>\n";
            // Puts a stray end tag after the items 8999, 17999 and so on to 62999, seven in all,
            // spread so that warnings arise far apart in the file and their order and places can
            // be compared.
            if (i % 9000 == 8999)
                input += "  </x>\n";
        }
        Spit(m_strInput, input + "</r>\n");
        const SParallelSettings saved = CParallelRead::GetSettings();
        // Sets the reader's settings back when the function is left, also through a check that
        // fails. They are shared by the process, and later tests would otherwise read with these.
        struct SRestore {
            SParallelSettings settings;
            ~SRestore() { CParallelRead::SetSettings(settings); }
        } restore{saved};
        QList<int> listReading;  // the per-mille of each report of the reading
        m_pPrompts->fnAtProgress = [&] {
            if (m_pPrompts->listSteps.last().startsWith("Reading"))
                listReading << m_pPrompts->nLastPerMille;
        };
        SParallelSettings one;
        one.nThreads = 1;
        // The first Read is on one thread and gives what the shared one is measured against:
        // output, warnings, steps, status line and number of elements.
        CParallelRead::SetSettings(one);
        Read("", m_strInput);
        const QByteArray written = Slurp("Test1.xml");
        const QStringList listWarnings = m_pPrompts->listWarnings;
        const QStringList listSteps = m_pPrompts->listSteps;
        const QString strSummary = StatusLine();
        const size_t nElements = m_pDlg->GetElements().size();
        QVERIFY(listWarnings.size() >= 7);

        SParallelSettings shared;
        shared.nThreads = 4;
        // No file is then too short to be shared out, which this one would otherwise be.
        shared.nMinBytes = 0;
        shared.nRunBytes = 64 * 1024;
        CParallelRead::SetSettings(shared);
        // The count of shared reads is taken before and must be one higher after. Without that
        // check the comparisons would also pass if the file had been read on one thread again.
        const size_t nReads = CParallelRead::GetLastReport().nReads;
        // The script's lists grow from one Read to the next, so they are emptied for the second
        // Read to be compared on its own.
        m_pPrompts->listWarnings.clear();
        m_pPrompts->listSteps.clear();
        listReading.clear();
        Read("", m_strInput);
        QCOMPARE(CParallelRead::GetLastReport().nReads, nReads + 1);
        QCOMPARE(Slurp("Test1.xml"), written);
        QCOMPARE(m_pPrompts->listWarnings, listWarnings);
        QCOMPARE(m_pPrompts->listSteps, listSteps);
        QCOMPARE(StatusLine(), strSummary);
        QCOMPARE(m_pDlg->GetElements().size(), nElements);
        CompareRowsWithTree(m_pDlg->GetModel(), &m_pDlg->GetRoot());
        QVERIFY(listReading.size() >= 3);
        // Threads finish in no fixed order, yet the progress shown must not go back. The reading
        // takes the first 600 of the 1000 parts, and its last report has to reach that mark.
        QVERIFY(std::is_sorted(listReading.begin(), listReading.end()));
        QCOMPARE(listReading.last(), 600);

        // Cancel at each report of the reading in turn, until a Read has fewer.
        int nReportsLeft = 0;
        // Counts down over the reports of the reading and cancels at the one that brings the count
        // to 0. After that the count is negative, so the condition holds once in a Read at most.
        m_pPrompts->fnAtProgress = [&] {
            if (m_pPrompts->listSteps.last().startsWith("Reading") && --nReportsLeft == 0)
                m_pPrompts->strCancelAt = "Reading";
        };
        // Pass n cancels at report n. If the reading makes k reports, passes 1 to k are stopped
        // and pass k + 1 finds the count not used up, ends as a full Read and leaves the loop.
        for (int nCancelAt = 1;; ++nCancelAt) {
            Spit("Test1.xml", "previous");
            m_pPrompts->listSteps.clear();
            m_pPrompts->strCancelAt.clear();
            nReportsLeft = nCancelAt;
            Read("", m_strInput);
            // Still empty means the hook did not cancel, so this Read ran to its end. Asking for
            // more than 3 makes sure that at least three passes before it were really stopped.
            if (m_pPrompts->strCancelAt.isEmpty()) {
                QVERIFY(nCancelAt > 3);
                QCOMPARE(m_pDlg->GetElements().size(), nElements);
                break;
            }
            QCOMPARE(m_pDlg->GetTree()->model()->rowCount(), 0);
            QCOMPARE(m_pDlg->GetRoot().GetChildCount(), 0);
            QCOMPARE(Slurp("Test1.xml"), QByteArray("previous"));
            QCOMPARE(StatusLine(), QString("The Read of input.xml was stopped."));
            QVERIFY(m_pPrompts->listErrors.isEmpty());
        }
        m_pPrompts->strCancelAt.clear();
        // The hook refers to variables of this function, so it is taken off before they go.
        m_pPrompts->fnAtProgress = {};
    }

    void longTextInTheLargeView()
    {
        QByteArray text;
        // 60000 lines of more than 20 bytes are well over a megabyte, enough for the window to use
        // the large view in place of the plain text box.
        for (int i = 0; i < 60000; ++i)
            text += "line " + QByteArray::number(i) + " of a long text\r\n";
        Spit(m_strInput, "<r><small>short</small><big>" + text + "</big></r>");
        Read("", m_strInput);
        m_pDlg->GetTree()->expand(Item({0}));
        auto* pLarge = Control<CLargeTextView>("LargeElementText");
        QVERIFY(pLarge);

        ClickRow(Item({0, 1}));
        QVERIFY(pLarge->isVisible());
        QVERIFY(!Control<QPlainTextEdit>("ElementText")->isVisible());
        // Compared with the element's own text, carriage returns included: the large view shows
        // the bytes as they are and does not turn them into another form.
        QCOMPARE(pLarge->GetText(), std::string_view(m_pDlg->GetElements()[2]->GetTextView()));
        QCOMPARE(pLarge->GetLineCount(), 60000);  // the line end before the end tag goes
        pLarge->grab();  // paints the lines in sight
        m_pDlg->UpdateData(true);  // nothing is converted back
        QCOMPARE(pLarge->GetText().size(), m_pDlg->GetElements()[2]->GetTextView().size());
        // Watches for the end of the dialog while Return is pressed in the large view: like the
        // other controls, it must not pass the key on to a button that closes the window.
        QSignalSpy spyFinished(m_pDlg.get(), &QDialog::finished);
        QTest::keyClick(pLarge, Qt::Key_PageDown);
        QTest::keyClick(pLarge, Qt::Key_Return);
        QCOMPARE(spyFinished.count(), 0);
    }

    void shortTextAfterALongOne()
    {
        // 2 MiB without a single line break, where the test above has many short lines. The short
        // text afterwards must bring the plain box back and hide the large one.
        QByteArray text(2 << 20, 'x');
        Spit(m_strInput, "<r><big>" + text + "</big><small>short</small></r>");
        Read("", m_strInput);
        m_pDlg->GetTree()->expand(Item({0}));
        ClickRow(Item({0, 0}));
        QVERIFY(Control<CLargeTextView>("LargeElementText")->isVisible());
        ClickRow(Item({0, 1}));
        QVERIFY(!Control<CLargeTextView>("LargeElementText")->isVisible());
        QVERIFY(Control<QPlainTextEdit>("ElementText")->isVisible());
        QCOMPARE(ElementText(), QString("short"));
    }

    void realProgressShowsLateAndCancels()
    {
        CDialogPrompts prompts;
        QVERIFY(prompts.ShowProgress(m_pDlg.get(), "Reading", 0));
        auto* pProgress = m_pDlg->findChild<QDialog*>("Progress");
        QVERIFY(pProgress);
        QCOMPARE(pProgress->windowModality(), Qt::WindowModal);
        // After 300 ms the window is not up, and the 300 ms that follow do not bring it up by
        // themselves: the next report after the delay does. A task that ends sooner shows no
        // window at all.
        QTest::qWait(300);  // no timer of its own brings it up
        QVERIFY(!pProgress->isVisible());
        QTest::qWait(300);
        QVERIFY(prompts.ShowProgress(m_pDlg.get(), "Reading", 10));
        QVERIFY(pProgress->isVisible());
        QTest::mouseClick(pProgress->findChild<QPushButton*>("Cancel"), Qt::LeftButton);
        // The click only sets the wish to stop; the task learns of it from the answer to its next
        // report.
        QVERIFY(!prompts.ShowProgress(m_pDlg.get(), "Reading", 20));
        prompts.EndProgress();
        QVERIFY(!m_pDlg->findChild<QDialog*>("Progress"));

        // A second round with the same prompts: the cancel of the first must be forgotten once its
        // progress has ended, or this first report would already be refused.
        QVERIFY(prompts.ShowProgress(m_pDlg.get(), "Reading", 0));  // Esc stops too, and only the task
        QTest::qWait(600);
        QVERIFY(prompts.ShowProgress(m_pDlg.get(), "Reading", 10));
        QTest::keyClick(m_pDlg->findChild<QDialog*>("Progress"), Qt::Key_Escape);
        QVERIFY(!prompts.ShowProgress(m_pDlg.get(), "Reading", 20));
        prompts.EndProgress();
        QVERIFY(m_pDlg->isVisible());
    }

    void thousandReadsKeepMemoryFlat()
    {
        QByteArray input = "<r>";
        for (int i = 0; i < 2000; ++i)
            input += "<item n=\"" + QByteArray::number(i) + "\" m=\"x\">some text</item>\n";
        Spit(m_strInput, input + "</r>");
        // Taken after 100 Reads, when the memory that is kept for use again has reached its size.
        // From there a leak of 0.5 MB a Read would add some 450 MB over the other 900, far above
        // the 4 MiB allowed. The address sanitizer holds freed memory back, so the bound is not
        // checked under it.
        long nPeakAfterWarmUp = 0;
        for (int i = 0; i < 1000; ++i) {
            Read("", m_strInput);
            if (i % 50 == 0)
                ClickRow(Item({0}));
            if (i == 99)
                nPeakAfterWarmUp = PeakKib();
        }
        QCOMPARE(m_pDlg->GetElements().size(), size_t(2001));
        QVERIFY(m_pPrompts->listErrors.isEmpty());
#if !defined(__SANITIZE_ADDRESS__)
        // A document left behind by each Read would add about 0.5 MB a time.
        QVERIFY2(PeakKib() - nPeakAfterWarmUp < 4096,
                 qPrintable(QString("peak grew by %1 KiB").arg(PeakKib() - nPeakAfterWarmUp)));
#endif
        qInfo("peak after 100 Reads: %ld KiB, after 1000: %ld KiB", nPeakAfterWarmUp, PeakKib());
    }

    // A tree of more than a million elements (texts of every size among them) is taken apart at
    // once, on several threads, when the next Read begins, and the next is read into its memory from
    // the start: read again, after a small one and again, it shows and writes the same.
    void largeTreeTakenApartAtOnceAndReadAgain()
    {
        QByteArray input = "<r>";
        // Three elements a record, with texts of 0 to 69 bytes, so record i is the elements 1 + 3
        // * i to 3 + 3 * i, and 360000 records with the root make 1080001.
        for (int i = 0; i < 360000; ++i)
            input += "<e n=\"" + QByteArray::number(i) + "\"><f>" + QByteArray(i % 70, 't') + "</f><g/></e>\n";
        const QString strLarge = m_pDir->filePath("large.xml");
        Spit(strLarge, input + "</r>");
        Spit(m_strInput, "<r><only/></r>");
        Read("", strLarge);
        QCOMPARE(m_pDlg->GetElements().size(), size_t(1080001));
        const QByteArray once = Slurp("Test1.xml");
        // The large tree gives way to itself, then to a small one, and the small one to the large,
        // so memory kept from a tree is used again both by one of its size and by one that needs
        // far less.
        for (const QString& strFile : {strLarge, m_strInput, strLarge}) {
            Read("", strFile);
            QVERIFY(m_pPrompts->listErrors.isEmpty());
        }
        QCOMPARE(Slurp("Test1.xml"), once);
        // A Read stopped while the tree is shown and one that fails leave their trees to be taken
        // apart beside the next Read, which is read into the memory of the last all the same.
        for (const char* pszStep : {"Showing", "Reading"}) {
            m_pPrompts->strCancelAt = pszStep;
            Read("", strLarge);
            m_pPrompts->strCancelAt.clear();
            QCOMPARE(m_pDlg->GetElements().size(), size_t(0));
            // This Read fails on opening, so it has no new tree to show, and the large one after
            // it must still come out whole. The error is taken off the list for the next pass to
            // count from none.
            Read("", m_pDir->filePath("missing.xml"));
            QCOMPARE(m_pPrompts->listErrors.size(), 1);
            m_pPrompts->listErrors.clear();
            Read("", strLarge);
            QCOMPARE(Slurp("Test1.xml"), once);
            QCOMPARE(m_pDlg->GetElements().size(), size_t(1080001));
        }
        QCOMPARE(m_pDlg->GetElements().size(), size_t(1080001));
        // The last record is 359999, so its g is element 3 + 3 * 359999 = 1080000 and its f the
        // one before it. The text there is 359999 % 70 = 59 bytes long. The end of the tree is
        // checked because a wrong share among threads would shift it.
        QCOMPARE(m_pDlg->GetElements()[1080000]->GetNameView(), std::string_view("g"));
        QCOMPARE(m_pDlg->GetElements()[1080000]->GetParent()->FirstAttribute()->GetValue(), std::string("359999"));
        QCOMPARE(m_pDlg->GetElements()[1079999]->GetTextView(), std::string_view(std::string(359999 % 70, 't')));
        Read("", m_strInput);
        QCOMPARE(m_pDlg->GetElements().size(), size_t(2));
    }

    // An output that a Read replaced is freed once it has no name left and nobody else holds it
    // open; one that still has a name (the Read failed, or another name links to it), or that
    // another holds open, keeps every byte.
    void oldOutputsAreCutOnlyWhenNobodyHasThem()
    {
        const QByteArray content(3 << 20, 'x');
        auto Path = [this](const char* pszName) { return QFile::encodeName(m_pDir->filePath(QString::fromLatin1(pszName))); };
        // Writes the file and returns a descriptor of it, which Take is given below. It stays
        // valid after the name is unlinked, as the file lives on while a descriptor is open.
        auto Open = [&](const char* pszName) {
            Spit(m_pDir->filePath(QString::fromLatin1(pszName)), content);
            return ::open(Path(pszName).constData(), O_RDONLY | O_CLOEXEC);
        };
        auto Size = [](int nFd) {
            struct stat st {};
            return ::fstat(nFd, &st) == 0 ? st.st_size : -1;
        };
        // The files this process holds that have no name left.
        auto Nameless = [] {
            int nCount = 0;
            // The links in /proc/self/fd to files without a name end in " (deleted)". Their
            // targets do not exist, and QDir lists such broken links only when asked for System
            // entries.
            for (const QFileInfo& info : QDir("/proc/self/fd").entryInfoList(QDir::System | QDir::NoDotAndDotDot))
                nCount += info.symLinkTarget().endsWith(" (deleted)");
            return nCount;
        };
        // The process may hold nameless files of its own, so the number afterwards is compared
        // with this one and not with 0.
        const int nNamelessBefore = Nameless();
        const int nReplaced = Open("replaced.xml");
        QVERIFY(::unlink(Path("replaced.xml").constData()) == 0);
        const int nShared = Open("shared.xml");
        // A second opening of the file, which has to be told from the descriptor handed over: the
        // content may not be cut under it.
        const int nReader = ::open(Path("shared.xml").constData(), O_RDONLY | O_CLOEXEC);  // someone else's
        QVERIFY(::unlink(Path("shared.xml").constData()) == 0);
        const int nNamed = Open("named.xml");
        const int nLinked = Open("linked.xml");
        // The second name keeps the file in use after the first is unlinked, so this one has lost
        // the name it was opened by and still is not free to be cut.
        QVERIFY(::link(Path("linked.xml").constData(), Path("other.xml").constData()) == 0);
        QVERIFY(::unlink(Path("linked.xml").constData()) == 0);
        {
            // The block ends the object's life before the checks, so that its work on the four
            // descriptors is over. They are not closed here: Take takes them over.
            COldOutputs outputs;
            for (const int nFd : {nReplaced, nShared, nNamed, nLinked})
                outputs.Take(nFd);
        }
        // Read before the reader is closed, since its descriptor is the last way to reach the
        // file, which has no name. It is closed before the nameless files are counted, as it would
        // be one of them.
        QCOMPARE(Size(nReader), off_t(content.size()));
        ::close(nReader);
        QCOMPARE(Nameless(), nNamelessBefore);
        QCOMPARE(Slurp(m_pDir->filePath("named.xml")), content);
        QCOMPARE(Slurp(m_pDir->filePath("other.xml")), content);
    }

    // One who opens a nameless old output while it is being cut (through this process's
    // descriptors, to save what is left of it, or a descriptor of its path only kept from before)
    // keeps what is left: the cut stops.
    void oldOutputsStopBeingCutOnceAnotherOpensThem()
    {
        const QByteArray path = QFile::encodeName(m_pDir->filePath("late.xml"));
        const int nFd = ::open(path.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        QVERIFY(nFd >= 0);
        // 1 GiB that takes no room on the disk, because ftruncate only sets the length. Cutting it
        // is still long enough for another to come in between.
        const off_t nSize = off_t(1) << 30;  // sparse, but many steps
        QVERIFY(::ftruncate(nFd, nSize) == 0);
        QVERIFY(::unlink(path.constData()) == 0);
        struct stat stFile {};
        QVERIFY(::fstat(nFd, &stFile) == 0);
        // The descriptors this process holds of the file.
        auto Fds = [&stFile] {
            std::vector<int> vecFds;
            struct rlimit limit {};
            ::getrlimit(RLIMIT_NOFILE, &limit);
            // Compares device and inode of every descriptor number up to the limit, since the
            // thread's own descriptor cannot be asked for. The limit may be huge or unbounded, so
            // the search stops at 4096.
            for (int nOther = 0; rlim_t(nOther) < std::min<rlim_t>(limit.rlim_cur, 4096); ++nOther) {
                struct stat st {};
                if (::fstat(nOther, &st) == 0 && st.st_dev == stFile.st_dev && st.st_ino == stFile.st_ino)
                    vecFds.push_back(nOther);
            }
            return vecFds;
        };
        int nReader = -1;
        {
            COldOutputs outputs;
            // An optional, so that the hold can be let go in the middle of the block. It is
            // declared after outputs and thus destroyed first, also when a check fails and leaves
            // the block early.
            std::optional<COldOutputs::CHold> hold(std::in_place, outputs);  // the cut waits before its first step
            outputs.Take(nFd);
            // The thread has opened the file again and let go of the first descriptor.
            QTRY_VERIFY(Fds().size() == 1 && Fds().front() != nFd);
            // Opening the link in /proc makes a new opening of the file although it has no name
            // left, which is how another process would save it. The hold is still on, so this
            // happens before the first cut.
            const QByteArray late = "/proc/self/fd/" + QByteArray::number(Fds().front());
            nReader = ::open(late.constData(), O_RDONLY | O_CLOEXEC);
            QVERIFY(nReader >= 0);
            hold.reset();
        }
        struct stat st {};
        // Asked after the block, when the object has gone and no cut can follow. The full length
        // shows that it stopped before its first step.
        QVERIFY(::fstat(nReader, &st) == 0);
        ::close(nReader);
        QCOMPARE(st.st_size, nSize);
    }

    void failuresAreReported()
    {
        Spit("Test1.xml", "previous");
        Read("", m_pDir->filePath("missing.xml"));
        QCOMPARE(m_pPrompts->listErrors.size(), 1);
        QVERIFY(m_pPrompts->listErrors.last().contains(m_pDir->filePath("missing.xml")));
        QVERIFY(m_pPrompts->listErrors.last().contains("No such file or directory"));
        QCOMPARE(m_pDlg->GetTree()->model()->rowCount(), 0);
        QCOMPARE(Slurp("Test1.xml"), QByteArray("previous"));

        // Opening a folder for reading can succeed, and the failure then comes from the read, so
        // it is a second way to fail beside the missing file.
        Read("", m_pDir->path());
        QCOMPARE(m_pPrompts->listErrors.size(), 2);
        QVERIFY(m_pPrompts->listErrors.last().contains("Is a directory"));

        // The document still shows when the output cannot be written.
        QVERIFY(QFile::remove("Test1.xml"));
        // A folder in the output's place makes the write fail for whoever runs the tests, where a
        // mode without write permission would not stop root.
        QVERIFY(QDir().mkdir("Test1.xml"));
        Read("", m_strInput);
        QCOMPARE(m_pPrompts->listErrors.size(), 3);
        QVERIFY(m_pPrompts->listErrors.last().contains(m_pDir->filePath("Test1.xml")));
        QCOMPARE(m_pDlg->GetTree()->model()->rowCount(), 1);
    }

    void aboutBoxFromTheWindowMenu()
    {
        std::unique_ptr<QMenu> pMenu(m_pDlg->CreateSystemMenu());
        const QList<QAction*> listActions = pMenu->actions();
        QCOMPARE(listActions.size(), 4);
        QVERIFY(listActions[2]->isSeparator());
        QCOMPARE(listActions[3]->text(), QString("&About Quillmark..."));
        QString strTitle;
        // The box opened by the menu entry blocks in trigger until it is closed, so its title is
        // read from a timer set beforehand, and Esc lets trigger return.
        QTimer::singleShot(0, this, [&strTitle] {
            QWidget* pModal = QApplication::activeModalWidget();
            QVERIFY(pModal);
            strTitle = pModal->windowTitle();
            QTest::keyClick(pModal, Qt::Key_Escape);
        });
        listActions[3]->trigger();
        QCOMPARE(strTitle, QString("About Quillmark"));
        QVERIFY(m_pDlg->isVisible());

        // Any command that masks to the About entry opens it; other commands do not.
        QTimer::singleShot(0, this, [] { QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Return); });
        // The one Return queued above answers the box of this call. A box opened by the next call
        // would have nobody to answer it and would hold the test up.
        m_pDlg->OnSysCommand(0x1001F);
        m_pDlg->OnSysCommand(0x0020);
        QVERIFY(m_pDlg->isVisible());
    }

    void enterAndEscNeverCloseTheWindow()
    {
        Read("", m_strInput);
        QSignalSpy spyFinished(m_pDlg.get(), &QDialog::finished);
        // The keys go to the Read button as well. No answer is queued, so if one of them did start
        // a Read it would be a cancelled one and the four elements below would stay.
        for (const char* pszName : {"Tree", "Grid", "ElementText", "Read", "RecentFiles", "Status"}) {
            QWidget* pWidget = Control<QWidget>(pszName);
            QVERIFY2(pWidget, pszName);
            for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape})
                QTest::keyClick(pWidget, key);
        }
        QTest::keyClick(Tag(), Qt::Key_Escape);
        QTest::keyClick(m_pDlg.get(), Qt::Key_Escape);
        QCOMPARE(spyFinished.count(), 0);
        QVERIFY(m_pDlg->isVisible());
        QCOMPARE(m_pDlg->GetElements().size(), size_t(4));
        QCOMPARE(ElementText(), QString());  // the read-only box took nothing either
        QTest::keyClicks(Control<QPlainTextEdit>("ElementText"), "typed");
        QCOMPARE(ElementText(), QString());

        // Enter in the tag box reads.
        m_pPrompts->listAnswers << m_strInput;
        Tag()->setText("first");
        QTest::keyClick(Tag(), Qt::Key_Return);
        QCOMPARE(m_pDlg->GetElements().size(), size_t(2));
        QCOMPARE(spyFinished.count(), 0);

        // OK, the window's close and Ctrl+Q still end it.
        QTest::keyClick(m_pDlg.get(), Qt::Key_Q, Qt::ControlModifier);
        // Finishing hides the window without destroying it, so it is shown again for the next way
        // to close, and the count of the same spy goes from 1 to 3.
        QCOMPARE(spyFinished.count(), 1);
        m_pDlg->show();
        m_pDlg->close();
        QCOMPARE(spyFinished.count(), 2);
        m_pDlg->show();
        QTest::mouseClick(Control<QPushButton>("OK"), Qt::LeftButton);
        QCOMPARE(spyFinished.count(), 3);
    }

    void statusLineSaysWhatTheReadDid()
    {
        struct SCase {
            const char* pszName;
            QByteArray input;
            const char* pszTag;
            QString strLine;
        };
        // The output's folder is part of the line, and it differs from run to run, so it is put in
        // from the current folder, which is the test's own.
        const QString strWritten = " Test1.xml written to " + QDir::currentPath() + ".";
        const SCase aCases[] = {
            {"whole", "<r><a/><b/></r>", "", "input.xml: 3 elements. No warnings." + strWritten},
            {"one", "<r><a/><b/></r>", "b", "input.xml: 1 element. No warnings." + strWritten},
            {"missing tag", "<r/>", "nothing", "No element nothing in input.xml. No warnings." + strWritten},
            {"no element", "\x89PNG\r\n\x1a\n", "", "No element in input.xml. No warnings." + strWritten},
        };
        for (const SCase& test : aCases) {
            Spit(m_strInput, test.input);
            // The four cases cover the wordings: a number with its plural, a single element, a tag
            // that is not found, and an input in which there is no element at all. The window is
            // the same throughout, so each line must replace the last.
            Read(test.pszTag, m_strInput);
            QVERIFY2(StatusLine() == test.strLine, qPrintable(QString(test.pszName) + ": " + StatusLine()));
        }
        QCOMPARE(m_pDlg->GetTree()->model()->rowCount(), 1);  // the missing tag's element still shows
        Spit(m_strInput, "<r></x></y></r>");
        Read("", m_strInput);
        QVERIFY(m_pPrompts->listWarnings.size() >= 2);
        QCOMPARE(StatusLine(), QString("input.xml: %1 elements. %2 warnings.%3")
                                   .arg(m_pDlg->GetElements().size())
                                   .arg(m_pPrompts->listWarnings.size())
                                   .arg(strWritten));

        QVERIFY(QFile::remove("Test1.xml"));
        // The folder in the output's place from here on makes the writing fail, so the line has to
        // say so and still tell of the document.
        QVERIFY(QDir().mkdir("Test1.xml"));
        Read("", m_strInput);
        QVERIFY(StatusLine().endsWith(" Test1.xml not written."));
        Read("", m_pDir->filePath("missing.xml"));
        QCOMPARE(StatusLine(), QString("Cannot read missing.xml."));
        QCOMPARE(Status(), QString());
        m_pPrompts->strCancelAt = "Reading";
        // Large enough for the reading to report its progress, which is where the cancel is
        // noticed.
        Spit(m_strInput, Records(70000));
        Read("", m_strInput);
        QCOMPARE(StatusLine(), QString("The Read of input.xml was stopped."));
    }

    void warningsTellTheirPlace()
    {
        struct SCase {
            SPlace place;
            QString strText;
        };
        // A line or column of 0 means that it is not known and is left out: {0, 0} adds no place
        // at all, {3, 0} the line alone. Only the file's name is shown, without its folders.
        const SCase aCases[] = {
            {{0, 0}, "Warning Element Terminator exists without matching initial Block /x"},
            {{3, 0}, "Warning Element Terminator exists without matching initial Block /x\nin in.xml, line 3"},
            {{3, 14},
             "Warning Element Terminator exists without matching initial Block /x\nin in.xml, line 3, column 14"},
        };
        for (const SCase& test : aCases)
            QCOMPARE(CViewerDlg::WarningText("Warning Element Terminator exists without matching initial Block /x",
                                             test.place, "/some/dir/in.xml"),
                     test.strText);
        // Through a Read: each box holds the warning's first line, then its place when the reader knows it.
        Spit(m_strInput, "<r>\n  </x>t</r>");
        Read("", m_strInput);
        QVERIFY(!m_pPrompts->listWarnings.isEmpty());
        for (const QString& strWarning : m_pPrompts->listWarnings) {
            const QStringList listLines = strWarning.split('\n');
            QVERIFY(listLines.first().startsWith("Warning Element Terminator"));
            QVERIFY(listLines.size() == 1 || listLines[1].startsWith("in input.xml, line "));
        }
    }

    void warningBoxesAnswerOverTheProgress()
    {
        // The real boxes and progress window, with the file chosen at once.
        class CBoxes : public CDialogPrompts {
        public:
            explicit CBoxes(QString strFile) : m_strFile(std::move(strFile)) {}
            QString ChooseFile(QWidget*) override { return m_strFile; }

        private:
            QString m_strFile;
        };
        // One stray end tag comes before the 60000 items and one after, so that the first box
        // appears at the very start and the second well into the reading.
        QByteArray input = "<r></early>";
        for (int i = 0; i < 60000; ++i)
            input += "<item n=\"" + QByteArray::number(i) + "\">text</item>\n";
        Spit(m_strInput, input + "</late></r>");
        auto pBoxes = std::make_shared<CBoxes>(m_strInput);
        // Takes the place of the window that init made with the scripted prompts. The test keeps
        // its own pointer to the boxes to call them directly at the end.
        m_pDlg = std::make_unique<CViewerDlg>(nullptr, pBoxes);
        m_pDlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_pDlg.get()));

        // Each box is answered by a mouse click once it is the window that takes the input; the first
        // is left open long enough for the progress to come up after it.
        QStringList listSeen;
        QList<bool> listOverProgress;
        QObject answerer;  // its timers go with it
        // Looks every 20 ms for a message box and answers it. It sets its next timer at the end,
        // so no second look runs during the 700 ms wait, although events are handled then. The
        // timers belong to answerer and go with it, as they refer to variables of this function.
        std::function<void()> fnAnswer = [&] {
            auto* pBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (pBox) {
                auto* pProgress = m_pDlg->findChild<QDialog*>("Progress");
                // A box under the progress window could not be clicked, since that window is
                // modal, so the box has to be its child whenever the progress is up.
                listOverProgress << (pProgress && pProgress->isVisible() && pBox->parentWidget() == pProgress);
                listSeen << pBox->text();
                if (listSeen.size() == 1)
                    QTest::qWait(700);
                QTest::mouseClick(pBox->button(QMessageBox::Ok), Qt::LeftButton);
            }
            QTimer::singleShot(20, &answerer, fnAnswer);
        };
        QTimer::singleShot(20, &answerer, fnAnswer);
        QTest::mouseClick(Control<QPushButton>("Read"), Qt::LeftButton);
        QVERIFY(listSeen.size() >= 2);
        QVERIFY(listSeen[0].contains("/early"));
        QVERIFY(listSeen[1].contains("/late"));
        QVERIFY(!listOverProgress[0]);  // too soon for any progress
        QVERIFY(listOverProgress[1]);
        QVERIFY(m_pDlg->GetElements().size() > size_t(60000));
        QVERIFY(!m_pDlg->findChild<QDialog*>("Progress"));

        // An error box comes once the progress has gone.
        bool bProgressGone = false;
        // Queued ahead, because ShowError blocks until the box is answered. It notes from inside
        // the box's own loop whether the progress had gone by then.
        QTimer::singleShot(0, this, [&] {
            bProgressGone = !m_pDlg->findChild<QDialog*>("Progress");
            QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Return);
        });
        QVERIFY(pBoxes->ShowProgress(m_pDlg.get(), "Writing", 0));
        pBoxes->ShowError(m_pDlg.get(), "Cannot write");
        QVERIFY(bProgressGone);
    }

    void windowResizesAndRemembers()
    {
        auto* pMain = Control<QSplitter>("MainSplitter");
        auto* pRight = Control<QSplitter>("RightSplitter");
        QVERIFY(pMain && pRight);
        CAttributeGrid* pGrid = m_pDlg->GetGrid();
        // The names take a third of the width and the values the rest, give or take a pixel for
        // rounding. Together they fill the viewport exactly, so no horizontal scroll bar is
        // needed. A failed check leaves only the lambda, though the test still fails.
        auto CheckColumns = [pGrid] {
            const int nWidth = pGrid->viewport()->width();
            QVERIFY(qAbs(pGrid->columnWidth(0) - nWidth / 3) <= 1);
            QCOMPARE(pGrid->columnWidth(0) + pGrid->columnWidth(1), nWidth);
            QVERIFY(!pGrid->horizontalScrollBar()->isVisible());
        };
        CheckColumns();
        const QSize sizeTemplate = m_pDlg->size();
        const int nTreeBefore = m_pDlg->GetTree()->width();
        m_pDlg->resize(sizeTemplate * 2);
        // The layout and the new column widths come with events that follow the resize, so these
        // are given time to be handled.
        QTest::qWait(50);
        QVERIFY(m_pDlg->GetTree()->width() > nTreeBefore * 3 / 2);  // the panes share the room
        CheckColumns();
        m_pDlg->resize(10, 10);
        QCOMPARE(m_pDlg->size(), sizeTemplate);  // never smaller than the original layout

        m_pDlg->resize(sizeTemplate.width() + 300, sizeTemplate.height() + 200);
        pMain->setSizes({500, 300});
        pRight->setSizes({100, 300});
        // The splitters share their room in proportion to the sizes asked for, so the sizes they
        // settled on are read back and those are compared later.
        const QList<int> listMain = pMain->sizes();
        const QList<int> listRight = pRight->sizes();
        // The new window on the next line is built before the old one is destroyed. What it takes
        // up must therefore be stored when the window is finished, not in its destructor.
        m_pDlg->done(QDialog::Accepted);
        m_pDlg = std::make_unique<CViewerDlg>(nullptr, m_pPrompts);
        m_pDlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_pDlg.get()));
        QCOMPARE(m_pDlg->size(), QSize(sizeTemplate.width() + 300, sizeTemplate.height() + 200));
        QCOMPARE(Control<QSplitter>("MainSplitter")->sizes(), listMain);
        QCOMPARE(Control<QSplitter>("RightSplitter")->sizes(), listRight);
    }

    void commandLine()
    {
        struct SCase {
            QStringList listArguments;
            QString strTag;
            QString strFile;
            bool bHelp;
            bool bVersion;
            bool bError;
        };
        // The file and the tag may come in either order, and "--" ends the options, so a name with
        // a leading dash can be given. With two files the first is kept and the rest is an error.
        const SCase aCases[] = {
            {{}, "", "", false, false, false},
            {{"a.xml"}, "", "a.xml", false, false, false},
            {{"--tag", "book", "a.xml"}, "book", "a.xml", false, false, false},
            {{"-t", "book"}, "book", "", false, false, false},
            {{"a.xml", "--tag=book"}, "book", "a.xml", false, false, false},
            {{"--", "-odd.xml"}, "", "-odd.xml", false, false, false},
            {{"--help"}, "", "", true, false, false},
            {{"a.xml", "-v"}, "", "a.xml", false, true, false},
            {{"--tag"}, "", "", false, false, true},
            {{"--bogus"}, "", "", false, false, true},
            {{"a.xml", "b.xml"}, "", "a.xml", false, false, true},
        };
        for (const SCase& test : aCases) {
            const SCommandLine result = ParseCommandLine(test.listArguments);
            const QByteArray name = test.listArguments.join(' ').toUtf8();
            // The text of the error is not compared, only whether there is one: it must be empty
            // exactly when bError is false.
            QVERIFY2(result.strTag == test.strTag && result.strFile == test.strFile && result.bHelp == test.bHelp &&
                         result.bVersion == test.bVersion && result.strError.isEmpty() != test.bError,
                     name.constData());
        }
        QVERIFY(CommandLineHelp().startsWith("Usage: quillmark [--tag TAG] [FILE]"));
        QFile desktop(QUILLMARK_DESKTOP_FILE);
        QVERIFY(desktop.open(QIODevice::ReadOnly));
        // %f in a desktop entry passes a single file, which fits the command line, where a second
        // file is an error.
        QVERIFY(desktop.readAll().contains("\nExec=quillmark %f\n"));
    }

    void otherWaysToRead()
    {
        // A file dropped on the window, with the tag in the box.
        Tag()->setText("first");
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(m_strInput)});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, {});
        // Sent by hand, as a real drag needs the mouse of the desktop. The window has to accept
        // the entering drag, or Qt would not deliver a drop to it.
        QApplication::sendEvent(m_pDlg.get(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(m_pDlg.get(), &drop);
        // Waits for the Read, which may come from the event loop after the drop has been handled.
        // The tag first gives two elements, itself and inner.
        QTRY_COMPARE(m_pDlg->GetElements().size(), size_t(2));
        QCOMPARE(Status(), "File:" + m_strInput);

        // F5 reads the same file again, from the tag in the box; Ctrl+O asks for a file.
        Tag()->setText("");
        // No file name is queued here: had F5 asked for one, the dialog would have counted as
        // cancelled and the two elements would still be there instead of four.
        QTest::keyClick(m_pDlg.get(), Qt::Key_F5);
        QCOMPARE(m_pDlg->GetElements().size(), size_t(4));
        const QString strOther = m_pDir->filePath("other.xml");
        Spit(strOther, "<o/>");
        m_pPrompts->listAnswers << strOther;
        QTest::keyClick(m_pDlg.get(), Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(m_pDlg->GetElements().size(), size_t(1));
        QVERIFY(m_pPrompts->listAnswers.isEmpty());
    }

    void recentFiles()
    {
        QStringList listFiles;
        for (int i = 0; i < 12; ++i) {
            listFiles << m_pDir->filePath(QString("f%1.xml").arg(i));
            Spit(listFiles.last(), "<f" + QByteArray::number(i) + "/>");
            Read("", listFiles.last());
        }
        Read("", listFiles[5]);  // moves to the top, no second entry
        Read("", m_pDir->filePath("missing.xml"));  // not a Read worth offering
        // Ten are kept, newest first. After twelve files the list runs from f11 down to f2;
        // reading f5 again moves it to the front, and the file that could not be read does not
        // enter.
        QStringList listExpected{listFiles[5], listFiles[11], listFiles[10], listFiles[9], listFiles[8],
                                 listFiles[7], listFiles[6], listFiles[4], listFiles[3], listFiles[2]};
        QCOMPARE(m_pDlg->GetRecentFiles(), listExpected);

        // Remembered, and offered on the Read button's menu: an entry reads its file.
        m_pDlg = std::make_unique<CViewerDlg>(nullptr, m_pPrompts);
        m_pDlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_pDlg.get()));
        QCOMPARE(m_pDlg->GetRecentFiles(), listExpected);
        auto* pButton = Control<QToolButton>("RecentFiles");
        QVERIFY(pButton->isEnabled());
        QMenu* pMenu = pButton->menu();
        // The menu is filled when it is about to be shown. Sending the signal fills it without
        // opening a popup, which would wait for someone to close it.
        QVERIFY(QMetaObject::invokeMethod(pMenu, "aboutToShow"));
        QCOMPARE(pMenu->actions().size(), 10);
        QCOMPARE(pMenu->actions()[1]->text(), "&2 " + listFiles[11]);
        pMenu->actions()[1]->trigger();
        // The entry's Read may begin after the menu has closed, so the label is waited for.
        QTRY_COMPARE(Status(), "File:" + listFiles[11]);
        QCOMPARE(m_pDlg->GetRoot().GetName(), std::string("f11"));
    }

    void findsInTheChosenPlaces()
    {
        Spit(m_strInput, "<cat>\n<book Id=\"7\" lang=\"EN\"><title>Tom &amp; Jerry</title></book>\n"
                         "<book id=\"8\"><title>Grüße</title><price>10</price></book>\n<Shelf/></cat>");
        Read("", m_strInput);
        QTest::keyClick(m_pDlg.get(), Qt::Key_F, Qt::ControlModifier);
        auto* pBar = Control<QWidget>("FindBar");
        auto* pTerm = Control<QLineEdit>("FindText");
        QVERIFY(pBar->isVisible());
        QCOMPARE(QApplication::focusWidget(), pTerm);
        // Elements in pre-order: 0 cat, 1 book, 2 title, 3 book, 4 title, 5 price, 6 Shelf.
        struct SCase {
            const char* pszName;
            QString strTerm;
            QStringList listUnchecked;
            QList<int> listHits;  // with Enter, from the root on; wraps round
        };
        const SCase aCases[] = {
            {"names", "BOOK", {}, {1, 3, 1}},
            {"names only", "shelf", {"FindAttributeNames", "FindAttributeValues", "FindTexts"}, {6, 6}},
            {"attribute names", "id", {"FindNames", "FindTexts", "FindAttributeValues"}, {1, 3}},
            {"attribute values", "en", {"FindNames", "FindAttributeNames", "FindTexts"}, {1, 1}},
            {"texts", "jerry", {"FindNames", "FindAttributeNames", "FindAttributeValues"}, {2, 2}},
            {"not in texts", "jerry", {"FindTexts"}, {}},
            {"letters beyond ASCII", "GRÜßE", {}, {4, 4}},
            {"match case", "Id", {}, {1, 1}},
        };
        for (const SCase& test : aCases) {
            for (QCheckBox* pCheck : pBar->findChildren<QCheckBox*>())
                pCheck->setChecked(pCheck->objectName() != "FindMatchCase" &&
                                   !test.listUnchecked.contains(pCheck->objectName()));
            if (QString(test.pszName) == "match case")
                Control<QCheckBox>("FindMatchCase")->setChecked(true);
            // Each case starts at the root, which matches none of the terms, so a hit shows itself
            // by the current element moving away from 0.
            m_pDlg->GetTree()->setCurrentIndex(Item({0}));
            pTerm->setText(test.strTerm);
            QList<int> listHits;
            // A case without hits still presses Enter once, so that its "not found" can come up.
            // The root is not noted as a hit while nothing has been found, and the list then stays
            // empty as expected.
            for (int i = 0; i < std::max<qsizetype>(1, test.listHits.size()); ++i) {
                QTest::keyClick(pTerm, Qt::Key_Return);
                if (Current() != 0 || !listHits.isEmpty())
                    listHits << Current();
            }
            if (test.listHits.isEmpty())
                QVERIFY2(Control<QLabel>("FindResult")->text().contains("not found"), test.pszName);
            QVERIFY2(listHits == test.listHits, test.pszName);
        }
        // Match case finds the exact spelling only.
        Control<QCheckBox>("FindMatchCase")->setChecked(true);
        // With case matched, "Id" of the first book no longer counts and the search goes on to
        // element 3, the mirror of the table's last case.
        pTerm->setText("id");
        m_pDlg->GetTree()->setCurrentIndex(Item({0}));
        QVERIFY(m_pDlg->FindNext());
        QCOMPARE(Current(), 3);

        // The hit is expanded to and shown; F3, Shift+F3 and Shift+Enter step through the hits.
        Control<QCheckBox>("FindMatchCase")->setChecked(false);
        pTerm->setText("title");
        // Everything is collapsed first, so the hit is in a row that cannot be seen until FindNext
        // expands its parents.
        m_pDlg->GetTree()->collapseAll();
        m_pDlg->GetTree()->setCurrentIndex(Item({0}));
        QTest::keyClick(m_pDlg.get(), Qt::Key_F3);
        QCOMPARE(Current(), 2);
        QVERIFY(m_pDlg->GetTree()->isExpanded(Item({0, 0})));
        QCOMPARE(ElementText(), QString("Tom & Jerry"));
        QCOMPARE(ElementPath(), QString("/cat/book[1]/title"));
        QTest::keyClick(m_pDlg.get(), Qt::Key_F3);
        QCOMPARE(Current(), 4);
        QTest::keyClick(m_pDlg.get(), Qt::Key_F3, Qt::ShiftModifier);
        QCOMPARE(Current(), 2);
        // From the first title, backwards: there is none before it, so the search goes round to
        // the last, element 4, and the label says that it went on from the bottom.
        QTest::keyClick(pTerm, Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(Current(), 4);
        QVERIFY(Control<QLabel>("FindResult")->text().contains("bottom"));

        // Esc closes the bar and nothing more.
        QSignalSpy spyFinished(m_pDlg.get(), &QDialog::finished);
        QTest::keyClick(pTerm, Qt::Key_Escape);
        QVERIFY(!pBar->isVisible());
        QCOMPARE(spyFinished.count(), 0);
        QVERIFY(m_pDlg->isVisible());
    }

    void manyChildrenAreShownAsFarAsTheyAreLookedAt()
    {
        // Two steps and a few: the last step shows fewer than a whole one.
        constexpr int nStep = CElementModel::s_nRowStep;
        constexpr int nChildren = 2 * nStep + 5;
        Spit(m_strInput, Records(nChildren));
        Read("", m_strInput);
        QTreeView* pTree = m_pDlg->GetTree();
        // Only one step of rows is handed to the view after a Read, although the model knows of
        // every child, so that a wide element opens quickly.
        QCOMPARE(pTree->model()->rowCount(Item({0})), nStep);
        pTree->expand(Item({0}));
        pTree->setFocus();
        // Each End reaches the last row shown, and the scroll to it shows as many again, up to all.
        for (const int nShown : {2 * nStep, nChildren, nChildren}) {
            // The key goes to the last row shown so far, and the scroll it causes asks for the
            // next step. The rows go from nStep to 2 * nStep, then to the full 2 * nStep + 5, and
            // the third press can add none.
            QTest::keyClick(pTree, Qt::Key_End);
            QCoreApplication::processEvents();
            QCOMPARE(pTree->model()->rowCount(Item({0})), nShown);
        }
        QCOMPARE(pTree->currentIndex(), Item({0, nChildren - 1}));
        QCOMPARE(ElementPath(), QString("/r/item[%1]").arg(nChildren));

        // A find goes to a hit past the rows shown, and scrolling back up adds none.
        Read("", m_strInput);
        QCOMPARE(pTree->model()->rowCount(Item({0})), nStep);
        m_pDlg->ShowFindBar();
        Control<QLineEdit>("FindText")->setText(QString::number(nChildren - 2));
        pTree->setCurrentIndex(Item({0}));
        QVERIFY(m_pDlg->FindNext());
        // The hit is record nChildren - 2, whose element number is 1 and two for each record
        // before it. Its path says nChildren - 1, because paths count from 1 and rows from 0.
        QCOMPARE(Current(), 1 + 2 * (nChildren - 2));
        QCOMPARE(pTree->currentIndex(), Item({0, nChildren - 2}));
        QCOMPARE(ElementPath(), QString("/r/item[%1]").arg(nChildren - 1));
        const int nShown = pTree->model()->rowCount(Item({0}));
        QVERIFY(nShown > nChildren - 2);
        pTree->verticalScrollBar()->setValue(0);
        QCoreApplication::processEvents();
        // Scrolling to the top brings no rows in and takes none away: more are asked for at the
        // lower end alone.
        QCOMPARE(pTree->model()->rowCount(Item({0})), nShown);
    }

    void longSearchShowsProgressAndStops()
    {
        // 400001 elements keep the search going long enough to report its progress, which is also
        // where a cancel is noticed.
        Spit(m_strInput, Records(200000) + "\n");
        Read("", m_strInput);
        m_pDlg->ShowFindBar();
        Control<QLineEdit>("FindText")->setText("nowhere");
        // The steps of the Read are still in the list, so it is emptied for the search to stand
        // alone in it.
        m_pPrompts->listSteps.clear();
        QVERIFY(!m_pDlg->FindNext());
        QCOMPARE(m_pPrompts->listSteps, QStringList{"Finding \"nowhere\"..."});
        QVERIFY(Control<QLabel>("FindResult")->text().contains("not found"));
        m_pPrompts->strCancelAt = "Finding";
        Control<QLineEdit>("FindText")->setText("199999");  // in the last record only
        QVERIFY(!m_pDlg->FindNext());
        // A stopped search leaves the current element where it was, and the same search run again
        // to its end does reach the record.
        QCOMPARE(Current(), 0);
        QCOMPARE(Control<QLabel>("FindResult")->text(), QString("The search was stopped."));
        m_pPrompts->strCancelAt.clear();
        QVERIFY(m_pDlg->FindNext());
        QCOMPARE(ElementPath(), QString("/r/item[200000]"));
    }

    void pathsCountSiblingsOfTheSameName()
    {
        Spit(m_strInput, "<catalog><book><title/></book><x/><book><title/><title/><note/></book></catalog>");
        Read("", m_strInput);
        // A number is added where siblings share a name and left out where the name is the
        // parent's only one: x and note have none, the two books do, and the title in the first
        // book has none although the second book has two.
        const char* const apszPaths[] = {"/catalog", "/catalog/book[1]", "/catalog/book[1]/title", "/catalog/x",
                                         "/catalog/book[2]", "/catalog/book[2]/title[1]", "/catalog/book[2]/title[2]",
                                         "/catalog/book[2]/note"};
        auto* pModel = static_cast<CElementModel*>(m_pDlg->GetTree()->model());
        for (size_t n = 0; n < std::size(apszPaths); ++n)
            QCOMPARE(pModel->GetPath(n), QString(apszPaths[n]));
    }

    void copyCommandsAndExpansion()
    {
        Read("", m_strInput);
        QClipboard* pClipboard = QApplication::clipboard();
        m_pDlg->GetTree()->expand(Item({0}));
        m_pDlg->GetTree()->setCurrentIndex(Item({0, 0}));
        std::unique_ptr<QMenu> pMenu(m_pDlg->CreateTreeMenu());
        QStringList listTexts;
        for (QAction* pAction : pMenu->actions())
            listTexts << pAction->text();
        // The empty text in the middle is the separator, which has to be counted when the actions
        // are picked by number below.
        QCOMPARE(listTexts, (QStringList{"Copy &Path", "Copy &Text", "Copy Element as &XML", "", "&Expand All",
                                         "&Collapse All"}));
        pMenu->actions()[0]->trigger();
        QCOMPARE(pClipboard->text(), QString("/root/first"));
        pMenu->actions()[1]->trigger();
        QCOMPARE(pClipboard->text(), QString("One & two"));
        pMenu->actions()[2]->trigger();
        CMemoryFile file;
        // The same element is written to memory with the same call the expected text comes from,
        // so the clipboard is compared with the writer's own form and not with a copy of it in
        // this test.
        m_pDlg->GetElements()[1]->Write(&file, -1);
        QCOMPARE(pClipboard->text(), QString::fromStdString(file.GetContent()));
        QVERIFY(pClipboard->text().startsWith("<first b=\"2\""));
        QTest::keyClick(m_pDlg->GetTree(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(pClipboard->text(), QString("/root/first"));

        CAttributeGrid* pGrid = m_pDlg->GetGrid();
        pGrid->setCurrentCell(1, 0);  // m=x: the table's rows lie under the heading row
        std::unique_ptr<QMenu> pGridMenu(m_pDlg->CreateGridMenu());
        QCOMPARE(pGridMenu->actions().size(), 2);
        pGridMenu->actions()[0]->trigger();
        QCOMPARE(pClipboard->text(), QString("x"));
        pGridMenu->actions()[1]->trigger();
        QCOMPARE(pClipboard->text(), QString("m"));
        pGrid->setCurrentCell(5, 0);  // beyond the attributes: nothing to copy from the menu
        std::unique_ptr<QMenu> pEmptyMenu(m_pDlg->CreateGridMenu());
        QVERIFY(!pEmptyMenu->actions()[0]->isEnabled());
        pGrid->setCurrentCell(0, 1);  // the keys still copy
        pGrid->setFocus();
        QTest::keyClick(pGrid, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(pClipboard->text(), QString("2"));
        QTest::keyClicks(pGrid, "typed");  // read-only
        // GetItemText counts the heading as row 0, so its row 1 is the table's row 0, the
        // attribute b whose value was copied just before.
        QCOMPARE(pGrid->GetItemText(1, 1), QString("2"));

        // Expand All, stopped or not; Collapse All.
        Spit(m_strInput, Records(140000));
        Read("", m_strInput);
        // The cancel comes at a report partway through. Root and first record are open by then and
        // the last is not, so a stopped Expand All keeps what it has done.
        m_pPrompts->strCancelAt = "Expanding";
        m_pDlg->ExpandAll();
        QTreeView* pTree = m_pDlg->GetTree();
        QVERIFY(pTree->isExpanded(Item({0})));
        QVERIFY(pTree->isExpanded(Item({0, 0})));
        QVERIFY(!pTree->isExpanded(Item({0, 139999})));
        m_pPrompts->strCancelAt.clear();
        m_pPrompts->listSteps.clear();
        m_pDlg->ExpandAll();
        QCOMPARE(m_pPrompts->listSteps, QStringList{"Expanding the elements..."});
        QVERIFY(pTree->isExpanded(Item({0, 139999})));
        m_pDlg->CollapseAll();
        QVERIFY(!pTree->isExpanded(Item({0})));
        QVERIFY(!pTree->isExpanded(Item({0, 0})));
        QCOMPARE(Current(), 0);
    }

    void aboutBoxAndMenuKeys()
    {
        CAboutDlg about(m_pDlg.get());
        bool bIcon = false;
        for (const QLabel* pLabel : about.findChildren<QLabel*>())
            bIcon = bIcon || !pLabel->pixmap().isNull();
        QVERIFY(bIcon);
        QVERIFY(!m_pDlg->windowIcon().isNull());

        // F1 opens the window menu at its About entry.
        QString strActive;
        // The popup runs its own loop inside the key press of F1, so it is looked at and closed
        // from a timer; keyClick returns once Esc has closed it, and the text can be compared.
        QTimer::singleShot(50, this, [&strActive] {
            auto* pMenu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            QVERIFY(pMenu);
            strActive = pMenu->activeAction() ? pMenu->activeAction()->text() : QString();
            QTest::keyClick(pMenu, Qt::Key_Escape);
        });
        QTest::keyClick(m_pDlg.get(), Qt::Key_F1);
        QCOMPARE(strActive, QString("&About Quillmark..."));
        QVERIFY(m_pDlg->isVisible());
    }

    // The rows of the model stand for the tree under pRoot: each element at its index in pre-order,
    // under its parent's row, at its place among its siblings, with as many rows under it as it
    // has children.
    static void CompareRowsWithTree(const CElementModel& model, const CXML* pRoot)
    {
        // Built from one plain walk and independent of the model. vecOpen is the stack of elements
        // entered and not yet left, and vecNextRow holds for each of them the row its next child
        // will get.
        std::vector<const CXML*> vecElements;
        std::vector<size_t> vecParent;
        std::vector<int> vecRow;
        std::vector<size_t> vecOpen;
        std::vector<int> vecNextRow;
        WalkTree(
            pRoot,
            [&](const CXML* p, int32_t) {
                vecParent.push_back(vecOpen.empty() ? SIZE_MAX : vecOpen.back());
                // Gives the row and counts the parent on in one step. For a root with children a
                // and c, where a holds b: b is entered while a is on top, so it gets row 0 under
                // a, and c then gets row 1 under the root.
                vecRow.push_back(vecNextRow.empty() ? 0 : vecNextRow.back()++);
                vecElements.push_back(p);
                vecOpen.push_back(vecElements.size() - 1);
                vecNextRow.push_back(0);
                return true;
            },
            [&](const CXML*, int32_t) {
                vecOpen.pop_back();
                vecNextRow.pop_back();
            });
        QCOMPARE(model.GetElementCount(), vecElements.size());
        for (size_t n = 0; n < vecElements.size(); ++n) {
            const QModelIndex index = model.IndexOf(n);
            // The root's parent is SIZE_MAX, for which IndexOf has to give the invalid index, the
            // parent of the top level.
            const QModelIndex parent = model.IndexOf(vecParent[n]);
            // Checks both directions: from element to row and parent, and from parent and row back
            // to the index. A failure is reported once and returns from this function alone, so a
            // caller that goes on with other trees asks currentTestFailed.
            if (model.ElementAt(n) != vecElements[n] || index.row() != vecRow[n] || model.parent(index) != parent ||
                model.index(vecRow[n], 0, parent) != index || model.GetChildCount(n) != vecElements[n]->GetChildCount())
                QFAIL(qPrintable(QStringLiteral("the row of element %1 does not stand for it").arg(n)));
        }
    }

    // A root with many children is filled on several threads, each from its own place: from marks
    // heard while it was read, one child in so many or the first of each run read apart (runs of
    // any length), or without marks. Each fill is the tree as one walk would see it.
    void sharedFillIsTheTree()
    {
        CXML root;
        root.SetName("r");
        // The children hold 0, 1 or 2 grandchildren, some with a leaf, so their subtrees are 1 to
        // 4 elements large. A child's number in pre-order cannot be worked out from its row, and a
        // thread that starts at the wrong place is found out.
        constexpr int nChildren = 20011;
        std::vector<CXML*> vecChildren;
        for (int i = 0; i < nChildren; ++i) {
            CXML* pChild = new CXML;
            pChild->SetName("c");
            root.AddChild(pChild);
            vecChildren.push_back(pChild);
            for (int j = 0; j < i % 3; ++j) {
                CXML* pGrandchild = new CXML;
                pGrandchild->SetName("g");
                pChild->AddChild(pGrandchild);
                for (int k = 0; k < (i + j) % 2; ++k) {
                    CXML* pLeaf = new CXML;
                    pLeaf->SetName("l");
                    pGrandchild->AddChild(pLeaf);
                }
            }
        }
        // Is told of the children in order, as during a read, and keeps marks for some of them.
        // More than two are needed for the fill to have places to start from.
        CChildMarks heard(nullptr);
        for (CXML* pChild : vecChildren)
            heard.ChildComplete(pChild);
        QVERIFY(heard.GetMarks().size() > 2);
        std::vector<SChildMark> vecRuns;
        // Runs of very uneven length: single children next to each other, thousands between two
        // marks, and the last child of all, 20010, as a run of its own.
        for (const uint32_t nAt : {0u, 1u, 2u, 700u, 701u, 9000u, 19999u, 20010u})
            vecRuns.push_back({nAt, vecChildren[nAt]});
        const std::vector<SChildMark> vecOnlyFirst{{0, vecChildren[0]}};
        // A null pointer stands for no marks; the list with the first child alone gives marks that
        // offer no second place to start.
        const std::vector<const std::vector<SChildMark>*> vecCases{nullptr, &heard.GetMarks(), &vecRuns, &vecOnlyFirst};
        CElementModel model;
        for (const std::vector<SChildMark>* pMarks : vecCases) {
            int nReports = 0;
            bool bBeyond = false;
            // Each fill goes into the model left by the one before, so an old tree must be
            // replaced whole. The report may not claim more than the total it names.
            model.Fill(&root, [&](size_t nDone, size_t nTotal) { bBeyond |= nDone > nTotal, ++nReports; }, 0, pMarks);
            QVERIFY(nReports >= 1);
            QVERIFY(!bBeyond);
            CompareRowsWithTree(model, &root);
            if (QTest::currentTestFailed())
                return;
        }
        // A fill stopped at its first report leaves the model empty.
        struct SStop {};
        // The report is the way a cancel reaches the fill, by an exception. It has to come out to
        // the caller, and no rows may be left of the part already done.
        QVERIFY_THROWS_EXCEPTION(SStop, model.Fill(&root, [](size_t, size_t) { throw SStop(); }, 0, &heard.GetMarks()));
        QCOMPARE(model.GetElementCount(), size_t(0));
        QCOMPARE(model.rowCount(), 0);
    }

    void modelKeepsItsPromises()
    {
        CXML root;
        root.SetName("r");
        // Three children with 0, 1 and 2 grandchildren make 1 + 3 + 3 = 7 elements.
        for (int i = 0; i < 3; ++i) {
            CXML* pChild = new CXML;
            pChild->SetName("c");
            root.AddChild(pChild);
            for (int j = 0; j < i; ++j) {
                CXML* pGrandchild = new CXML;
                pGrandchild->SetName("g");
                pChild->AddChild(pGrandchild);
            }
        }
        CElementModel model;
        // Attached before the first fill, so it checks the model's signals and indexes at each
        // change below, the inserted rows among them.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.Fill(&root);
        QCOMPARE(model.GetElementCount(), size_t(7));
        QCOMPARE(model.rowCount(model.index(0, 0)), 3);
        const QModelIndex third = model.index(2, 0, model.index(0, 0));
        QCOMPARE(model.rowCount(third), 2);
        // GetFirstChild and GetNextChild move a cursor in the root. The two calls pass over the
        // first two children, so the next one gives the third.
        root.GetFirstChild();
        root.GetNextChild();
        QCOMPARE(model.ElementAt(third.internalId()), root.GetNextChild());
        QCOMPARE(model.parent(model.index(1, 0, third)), third);
        model.Clear();
        QCOMPARE(model.rowCount(), 0);

        // Children beyond the first step come in as inserted rows.
        CXML wide;
        wide.SetName("w");
        constexpr int nChildren = CElementModel::s_nRowStep + 3;
        CXML* pChild = nullptr;
        for (int i = 0; i < nChildren; ++i) {
            pChild = new CXML;
            pChild->SetName("c");
            wide.AddChild(pChild);
        }
        // A grandchild under the last child makes the last element in pre-order lie below the
        // step, so that showing it has to bring in its parent's row first.
        CXML* pLast = new CXML;
        pLast->SetName("g");
        pChild->AddChild(pLast);
        model.Fill(&wide);
        const QModelIndex top = model.index(0, 0);
        QCOMPARE(model.rowCount(top), CElementModel::s_nRowStep);
        // The child exists in the tree, but its row has not been shown, so the model must not give
        // an index for it.
        QCOMPARE(model.index(CElementModel::s_nRowStep, 0, top), QModelIndex());
        model.ShowRowsTo(model.GetElementCount() - 1);
        QCOMPARE(model.rowCount(top), nChildren);
        const QModelIndex last = model.IndexOf(model.GetElementCount() - 1);
        QCOMPARE(model.parent(last), model.index(nChildren - 1, 0, top));
        QCOMPARE(model.ElementAt(last.internalId()), pLast);
        // False says that nothing is left to show. After a new fill the rows start at one step
        // again, and the three that are missing come in with a single call.
        QVERIFY(!model.ShowMoreRows(0));
        model.Fill(&wide);
        QVERIFY(model.ShowMoreRows(0));
        QCOMPARE(model.rowCount(top), nChildren);
        model.Fill(&wide);
        model.ShowAllRows();
        QCOMPARE(model.GetShownRows(0), nChildren);

        // 24 bytes an element, whatever the last tree was: its memory serves a tree about as large.
        const size_t nWideBytes = model.GetMemoryBytes();
        QVERIFY(nWideBytes <= 24 * model.GetElementCount());
        model.Clear();
        // Clearing keeps the memory, and the same tree filled again takes no more. The fill with
        // the small root after it has to give the rest back, down to 24 * 7 = 168 bytes.
        QCOMPARE(model.GetMemoryBytes(), nWideBytes);
        model.Fill(&wide);
        QCOMPARE(model.GetMemoryBytes(), nWideBytes);
        model.Fill(&root);
        QVERIFY(model.GetMemoryBytes() <= 24 * 7);
        // The model still points to elements of root here. Root was declared first and is
        // destroyed last, so it outlives the model and the tester.
        model.Clear();
    }
};

// Makes the main function with a QApplication and runs the private slots as tests. The include
// after it is needed because a class with Q_OBJECT is declared in this source and its generated
// code must be compiled with it.
QTEST_MAIN(CViewerTest)
#include "app_test.moc"
