#include "attribute_grid.h"
#include "element_model.h"
#include "large_text_view.h"
#include "platform/codepage.h"
#include "viewer_dlg.h"
#include "viewer_prompts.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QtTest>

#include <csignal>
#include <functional>
#include <limits>
#include <memory>
#include <sys/resource.h>

namespace {

// Answers the file dialog from a list and records every message box.
class CScriptedPrompts : public IViewerPrompts {
public:
    QString ChooseFile(QWidget*) override { return listAnswers.isEmpty() ? QString() : listAnswers.takeFirst(); }
    bool ShowWarning(QWidget*, const QString& strText) override
    {
        listWarnings << strText;
        return listWarnings.size() < nWarningsWanted;
    }
    void ShowError(QWidget*, const QString& strText) override { listErrors << strText; }
    bool ShowProgress(QWidget*, const QString& strStep, int nPerMille) override
    {
        if (listSteps.isEmpty() || listSteps.last() != strStep)
            listSteps << strStep;
        nLastPerMille = nPerMille;
        if (fnAtProgress)
            fnAtProgress();
        return strCancelAt.isEmpty() || !strStep.startsWith(strCancelAt);
    }
    void EndProgress() override { ++nEnded; }

    QStringList listAnswers;
    QStringList listWarnings;
    QStringList listErrors;
    qsizetype nWarningsWanted = std::numeric_limits<qsizetype>::max();
    QStringList listSteps;
    int nLastPerMille = -1;
    QString strCancelAt;  // the step at which the person stops the Read
    std::function<void()> fnAtProgress;  // called at each step of the progress
    int nEnded = 0;
};

// The process's peak resident memory so far, in KiB.
long PeakKib()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

const QByteArray g_declaration = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n";

QByteArray Slurp(const QString& strPath)
{
    QFile file(strPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void Spit(const QString& strPath, const QByteArray& data)
{
    QFile file(strPath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
}

}  // namespace

class CViewerTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_pDir;
    std::shared_ptr<CScriptedPrompts> m_pPrompts;
    std::unique_ptr<CViewerDlg> m_pDlg;
    QString m_strInput;

    template <class T>
    T* Control(const char* pszName) const
    {
        return m_pDlg->findChild<T*>(QString::fromLatin1(pszName));
    }
    QString Status() const { return Control<QLabel>("Status")->text(); }
    QString ElementText() const { return Control<QPlainTextEdit>("ElementText")->toPlainText(); }
    QLineEdit* Tag() const { return Control<QLineEdit>("Tag"); }

    void Read(const QString& strTag, const QString& strFile)
    {
        Tag()->setText(strTag);
        m_pPrompts->listAnswers << strFile;
        QTest::mouseClick(Control<QPushButton>("Read"), Qt::LeftButton);
    }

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
        const QRect rect = pTree->visualRect(index);
        QTest::mouseClick(pTree->viewport(), Qt::LeftButton, {},
                          QPoint(nX < 0 ? rect.center().x() : nX, rect.center().y()));
    }

    QStringList GridRows() const
    {
        QStringList list;
        CAttributeGrid* pGrid = m_pDlg->GetGrid();
        for (int nRow = 0; nRow < pGrid->GetRowCount(); ++nRow)
            list << pGrid->GetItemText(nRow, 0) + "=" + pGrid->GetItemText(nRow, 1);
        return list;
    }

private slots:
    void initTestCase() { codepage::SetActive(codepage::ECodePage::Utf8); }

    void init()
    {
        m_pDir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_pDir->isValid());
        QVERIFY(QDir::setCurrent(m_pDir->path()));
        m_strInput = m_pDir->filePath("input.xml");
        Spit(m_strInput, "<?xml version=\"1.0\"?>\n<root a=\" 1 \">\n  <first z=\"26\" b=\"2\" m='x'>"
                         "One &amp; two\n    <inner/>\n  </first>\n  <second>2nd</second>\n</root>\n");
        m_pPrompts = std::make_shared<CScriptedPrompts>();
        m_pDlg = std::make_unique<CViewerDlg>(nullptr, m_pPrompts);
        m_pDlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_pDlg.get()));
    }

    void cleanup()
    {
        m_pDlg.reset();
        QDir::setCurrent(QDir::tempPath());
        m_pDir.reset();
    }

    void startState()
    {
        QCOMPARE(m_pDlg->GetGrid()->GetRowCount(), 10);
        QCOMPARE(GridRows().first(), QString("Attr=Value"));
        QCOMPARE(GridRows().mid(1), QStringList(9, "="));
        const int nWidth = m_pDlg->GetGrid()->frameGeometry().width();
        QCOMPARE(m_pDlg->GetGrid()->columnWidth(0), nWidth / 3);
        QCOMPARE(m_pDlg->GetGrid()->columnWidth(1), (2 * nWidth) / 3 - 3);
        QCOMPARE(m_pDlg->GetTree()->model()->rowCount(), 0);
        QCOMPARE(Tag()->text(), QString());
        QCOMPARE(Status(), QString());
        QCOMPARE(ElementText(), QString());
        QCOMPARE(m_pDlg->windowTitle(), QString("Quillmark"));
        QVERIFY(Control<QPushButton>("OK")->isDefault());
        QVERIFY(!m_pDlg->GetTree()->accessibleName().isEmpty());
    }

    void confirmedReadThenClicks()
    {
        Read("", m_strInput);
        QCOMPARE(Slurp("Test1.xml"), g_declaration + "<root a=\"1\">\n<first b=\"2\" m=\"x\" z=\"26\">One &amp; two\n"
                                                      "<inner/>\n</first>\n<second>2nd\n</second>\n</root>\n");
        QAbstractItemModel* pModel = m_pDlg->GetTree()->model();
        QCOMPARE(pModel->rowCount(), 1);
        QCOMPARE(Item({0}).data().toString(), QString("root"));
        QVERIFY(!m_pDlg->GetTree()->isExpanded(Item({0})));
        QCOMPARE(Status(), QString());  // shown only at the next click

        Tag()->setText("typed later");
        ClickRow(Item({0}));
        QCOMPARE(GridRows(), (QStringList{"Attr=Value", "a=1"}));
        QCOMPARE(Status(), "File:" + m_strInput);
        QCOMPARE(Tag()->text(), QString());  // the tag of the last Read

        m_pDlg->GetTree()->expand(Item({0}));
        ClickRow(Item({0, 0}));
        QCOMPARE(GridRows(), (QStringList{"Attr=Value", "b=2", "m=x", "z=26"}));
        QCOMPARE(ElementText(), QString("One & two"));
        QCOMPARE(Item({0, 1}).internalId(), quintptr(3));  // pre-order: root, first, inner, second

        ClickRow(Item({0, 1}), 1);  // on the indent, left of the label
        QCOMPARE(GridRows(), QStringList{"Attr=Value"});
        QCOMPARE(ElementText(), QString("2nd"));

        ClickRow(Item({0, 0}), m_pDlg->GetTree()->viewport()->width() - 2);  // right of the label
        QCOMPARE(GridRows().size(), 4);
        QTest::mouseClick(m_pDlg->GetTree()->viewport(), Qt::LeftButton, {},
                          QPoint(10, m_pDlg->GetTree()->viewport()->height() - 3));  // below the last item
        QCOMPARE(GridRows().size(), 4);

        m_pDlg->GetTree()->setFocus();
        m_pDlg->GetTree()->setCurrentIndex(Item({0}));
        QTest::keyClick(m_pDlg->GetTree(), Qt::Key_Down);  // the keyboard changes neither view
        QCOMPARE(GridRows().size(), 4);
        QCOMPARE(ElementText(), QString("One & two"));
    }

    void cancelledReadKeepsViewsAndOutput()
    {
        Read("", m_strInput);
        ClickRow(Item({0}));
        const QByteArray written = Slurp("Test1.xml");
        Read("", QString());
        QCOMPARE(m_pDlg->GetTree()->model()->rowCount(), 0);
        QCOMPARE(m_pDlg->GetRoot().GetChildCount(), 0);
        QCOMPARE(GridRows(), (QStringList{"Attr=Value", "a=1"}));
        QCOMPARE(Status(), "File:" + m_strInput);
        QCOMPARE(Slurp("Test1.xml"), written);
    }

    void tagMatchingNothing()
    {
        Read("nothing", m_strInput);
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
        Read("", m_pDir->filePath("Test1.xml"));
        QCOMPARE(Slurp("Test1.xml"), once);
        QCOMPARE(m_pDlg->GetElements().size(), size_t(2));
    }

    void warningsHoldTheirOrder()
    {
        Spit(m_strInput, "<r></x>t</r>");
        Read("", m_strInput);
        QCOMPARE(m_pPrompts->listWarnings,
                 (QStringList{"Warning Element Terminator exists without matching initial Block /x",
                              "Warning Element Terminator exists without matching initial Block /r"}));
    }

    void manyWarningsCanBeSkipped()
    {
        QByteArray input = "<r>";
        for (int i = 0; i < 100000; ++i)
            input += "</x>";
        Spit(m_strInput, input);
        m_pPrompts->nWarningsWanted = 3;
        Read("", m_strInput);
        QCOMPARE(m_pPrompts->listWarnings.size(), 3);
        QCOMPARE(m_pDlg->GetElements().size(), size_t(100001));  // the parse went on to the end

        // The real box: Enter goes on, the second button waves the rest through.
        CDialogPrompts prompts;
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
        Spit(m_strInput, input + "</r>");
        // A file size limit makes the write fail midway, as a full disk would.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limitOld {};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &limitOld), 0);
        rlimit limitSmall = limitOld;
        limitSmall.rlim_cur = 60000;  // less than the output
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limitSmall), 0);
        Read("", m_strInput);
        setrlimit(RLIMIT_FSIZE, &limitOld);
        QCOMPARE(m_pPrompts->listErrors.size(), 1);
        QVERIFY(m_pPrompts->listErrors.last().contains("File too large"));
        QCOMPARE(Slurp("Test1.xml"), QByteArray("previous"));
        QCOMPARE(QDir().entryList(QDir::Files | QDir::Hidden), (QStringList{"input.xml", "Test1.xml"}));
        QCOMPARE(m_pDlg->GetElements().size(), size_t(5001));
    }

    void temporaryFileIsPrivateUntilShown()
    {
        Spit("Test1.xml", "previous");
        QVERIFY(QFile::setPermissions("Test1.xml", QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                                       QFile::ReadOther));
        QStringList listModes;
        m_pPrompts->fnAtProgress = [&] {
            for (const QFileInfo& info : QDir().entryInfoList({".qm-*"}, QDir::Files | QDir::Hidden))
                listModes << QString::number(info.permissions(), 16);
        };
        Read("", m_strInput);
        QVERIFY(!listModes.isEmpty());
        QCOMPARE(listModes.first(), QString::number(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser |
                                                        QFile::WriteUser, 16));
        listModes.removeDuplicates();
        QCOMPARE(listModes.size(), 1);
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
        QVERIFY(m_pPrompts->nLastPerMille >= 900);
        QCOMPARE(m_pPrompts->nEnded, 1);
        const QByteArray written = Slurp("Test1.xml");
        QVERIFY(written.size() > 1000000);

        // Stopped at any step: no tree, no document, and the previous Test1.xml.
        for (const char* pszStep : {"Reading", "Writing", "Showing"}) {
            Spit("Test1.xml", "previous");
            m_pPrompts->strCancelAt = pszStep;
            Read("", m_strInput);
            QCOMPARE(m_pDlg->GetTree()->model()->rowCount(), 0);
            QCOMPARE(m_pDlg->GetRoot().GetChildCount(), 0);
            QVERIFY(m_pDlg->GetElements().empty());
            QCOMPARE(Slurp("Test1.xml"), QByteArray("previous"));
            QCOMPARE(QDir().entryList(QDir::Files | QDir::Hidden), (QStringList{"input.xml", "Test1.xml"}));
            QVERIFY(m_pPrompts->listErrors.isEmpty());
        }
        QCOMPARE(m_pPrompts->nEnded, 4);
        m_pPrompts->strCancelAt.clear();
        Read("", m_strInput);
        QCOMPARE(Slurp("Test1.xml"), written);
        QCOMPARE(m_pDlg->GetElements().size(), size_t(70001));
    }

    void longTextInTheLargeView()
    {
        QByteArray text;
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
        QCOMPARE(pLarge->GetText(), std::string_view(m_pDlg->GetElements()[2]->GetTextView()));
        QCOMPARE(pLarge->GetLineCount(), 60000);  // the line end before the end tag goes
        pLarge->grab();  // paints the lines in sight
        m_pDlg->UpdateData(true);  // nothing is converted back
        QCOMPARE(pLarge->GetText().size(), m_pDlg->GetElements()[2]->GetTextView().size());
        QSignalSpy spyAccepted(m_pDlg.get(), &QDialog::accepted);
        QTest::keyClick(pLarge, Qt::Key_PageDown);
        QTest::keyClick(pLarge, Qt::Key_Return);
        QCOMPARE(spyAccepted.count(), 1);
    }

    void shortTextAfterALongOne()
    {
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

    void realProgressDialogCancels()
    {
        CDialogPrompts prompts;
        QVERIFY(prompts.ShowProgress(m_pDlg.get(), "Reading", 0));
        auto* pProgress = m_pDlg->findChild<QProgressDialog*>();
        QVERIFY(pProgress);
        QCOMPARE(pProgress->windowModality(), Qt::WindowModal);
        pProgress->cancel();
        QVERIFY(!prompts.ShowProgress(m_pDlg.get(), "Reading", 10));
        prompts.EndProgress();
        QVERIFY(!m_pDlg->findChild<QProgressDialog*>());
    }

    void thousandReadsKeepMemoryFlat()
    {
        QByteArray input = "<r>";
        for (int i = 0; i < 2000; ++i)
            input += "<item n=\"" + QByteArray::number(i) + "\" m=\"x\">some text</item>\n";
        Spit(m_strInput, input + "</r>");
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

    void failuresAreReported()
    {
        Spit("Test1.xml", "previous");
        Read("", m_pDir->filePath("missing.xml"));
        QCOMPARE(m_pPrompts->listErrors.size(), 1);
        QVERIFY(m_pPrompts->listErrors.last().contains(m_pDir->filePath("missing.xml")));
        QVERIFY(m_pPrompts->listErrors.last().contains("No such file or directory"));
        QCOMPARE(m_pDlg->GetTree()->model()->rowCount(), 0);
        QCOMPARE(Slurp("Test1.xml"), QByteArray("previous"));

        Read("", m_pDir->path());
        QCOMPARE(m_pPrompts->listErrors.size(), 2);
        QVERIFY(m_pPrompts->listErrors.last().contains("Is a directory"));

        // The document still shows when the output cannot be written.
        QVERIFY(QFile::remove("Test1.xml"));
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
        m_pDlg->OnSysCommand(0x1001F);
        m_pDlg->OnSysCommand(0x0020);
        QVERIFY(m_pDlg->isVisible());
    }

    void enterInTheTextBoxPressesOk()
    {
        QSignalSpy spyAccepted(m_pDlg.get(), &QDialog::accepted);
        QTest::keyClick(Control<QPlainTextEdit>("ElementText"), Qt::Key_Return);
        QCOMPARE(spyAccepted.count(), 1);
    }

    void modelKeepsItsPromises()
    {
        CXML root;
        root.SetName("r");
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
        std::vector<CXML*> arrElements;
        CElementModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.Fill(&root, arrElements);
        QCOMPARE(arrElements.size(), size_t(7));
        QCOMPARE(model.rowCount(model.index(0, 0)), 3);
        const QModelIndex third = model.index(2, 0, model.index(0, 0));
        QCOMPARE(model.rowCount(third), 2);
        root.GetFirstChild();
        root.GetNextChild();
        QCOMPARE(arrElements[third.internalId()], root.GetNextChild());
        QCOMPARE(model.parent(model.index(1, 0, third)), third);
        model.Clear();
        QCOMPARE(model.rowCount(), 0);
    }
};

QTEST_MAIN(CViewerTest)
#include "app_test.moc"
