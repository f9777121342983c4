#include "viewer_dlg.h"

#include "about_dlg.h"
#include "attribute_grid.h"
#include "dialog_units.h"
#include "element_model.h"
#include "large_text_view.h"
#include "fileio/replace_file.h"
#include "fileio/xml_file.h"
#include "reader/load_file.h"
#include "text_codec.h"
#include "viewer_prompts.h"
#include "writer/write_along.h"
#include "writer/write_document.h"

#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTreeView>

#include <optional>

namespace {

// Shows each of the reader's warnings at once, so the parse waits until it is closed, until the person
// asks to see no more of them.
class CWarningBoxes : public IWarningSink {
public:
    CWarningBoxes(IViewerPrompts& prompts, QWidget* pParent) : m_prompts(prompts), m_pParent(pParent) {}
    void Warn(std::string_view strText, const SPlace& /*place*/) override
    {
        if (m_bShow)
            m_bShow = m_prompts.ShowWarning(m_pParent, BytesToQString(strText));
    }

private:
    IViewerPrompts& m_prompts;
    QWidget* m_pParent;
    bool m_bShow = true;
};

// Thrown from the progress report when the person stops a Read.
struct CReadCancelled {};

QString FileName(const std::string& strPath)
{
    return QFile::decodeName(QByteArray(strPath.data(), static_cast<qsizetype>(strPath.size())));
}

}  // namespace

CViewerDlg::CViewerDlg(QWidget* pParent, std::shared_ptr<IViewerPrompts> pPrompts)
    : QDialog(pParent), m_pPrompts(pPrompts ? std::move(pPrompts) : std::make_shared<CDialogPrompts>())
{
    m_hIcon.addFile(QStringLiteral(":/icons/quillmark-16.png"), QSize(16, 16));
    m_hIcon.addFile(QStringLiteral(":/icons/quillmark-32.png"), QSize(32, 32));
    OnInitDialog();
}

CViewerDlg::~CViewerDlg()
{
    // The tree reads the elements, so it lets go of them before the document goes.
    m_modelElements->Clear();
}

void CViewerDlg::OnInitDialog()
{
    setObjectName(QStringLiteral("CViewerDlg"));
    setWindowTitle(tr("Quillmark"));
    setFont(DialogFont());
    const CDialogUnits units(font());
    setFixedSize(units.ToPixels(0, 0, 408, 199).size());

    m_btnOK = new QPushButton(tr("OK"), this);
    m_btnOK->setObjectName(QStringLiteral("OK"));
    m_btnOK->setGeometry(units.ToPixels(351, 7, 50, 14));
    m_btnOK->setDefault(true);
    connect(m_btnOK, &QPushButton::clicked, this, &QDialog::accept);

    m_modelElements = new CElementModel(this);
    m_treeElements = new QTreeView(this);
    m_treeElements->setObjectName(QStringLiteral("Tree"));
    m_treeElements->setAccessibleName(tr("Elements"));
    m_treeElements->setGeometry(units.ToPixels(7, 26, 169, 166));
    m_treeElements->setHeaderHidden(true);
    m_treeElements->setUniformRowHeights(true);
    m_treeElements->setRootIsDecorated(true);
    m_treeElements->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_treeElements->setModel(m_modelElements);
    m_treeElements->viewport()->installEventFilter(this);

    m_gridAttributes = new CAttributeGrid(this);
    m_gridAttributes->setObjectName(QStringLiteral("Grid"));
    m_gridAttributes->setAccessibleName(tr("Attributes"));
    m_gridAttributes->setGeometry(units.ToPixels(186, 26, 215, 84));

    m_staticFile = new QLabel(this);
    m_staticFile->setObjectName(QStringLiteral("Status"));
    m_staticFile->setTextFormat(Qt::PlainText);
    m_staticFile->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_staticFile->setGeometry(units.ToPixels(143, 7, 195, 14));

    m_btnRead = new QPushButton(tr("Read"), this);
    m_btnRead->setObjectName(QStringLiteral("Read"));
    m_btnRead->setAutoDefault(false);
    m_btnRead->setGeometry(units.ToPixels(7, 7, 48, 15));
    connect(m_btnRead, &QPushButton::clicked, this, &CViewerDlg::OnRead);

    m_editTag = new QLineEdit(this);
    m_editTag->setObjectName(QStringLiteral("Tag"));
    m_editTag->setAccessibleName(tr("Element Tag"));
    m_editTag->setGeometry(units.ToPixels(101, 8, 36, 15));

    auto* pLabel = new QLabel(tr("Element Tag"), this);
    pLabel->setGeometry(units.ToPixels(57, 10, 42, 10));
    pLabel->setBuddy(m_editTag);

    m_editElementText = new QPlainTextEdit(this);
    m_editElementText->setObjectName(QStringLiteral("ElementText"));
    m_editElementText->setAccessibleName(tr("Element text"));
    m_editElementText->setGeometry(units.ToPixels(184, 117, 217, 75));
    m_editElementText->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_editElementText->setTabChangesFocus(true);
    m_editElementText->installEventFilter(this);

    // A text too long to edit comfortably is shown in a view made for it, in the same place.
    m_viewLargeText = new CLargeTextView(this);
    m_viewLargeText->setObjectName(QStringLiteral("LargeElementText"));
    m_viewLargeText->setAccessibleName(tr("Element text"));
    m_viewLargeText->setGeometry(m_editElementText->geometry());
    m_viewLargeText->installEventFilter(this);
    m_viewLargeText->hide();

    setTabOrder(m_btnOK, m_treeElements);
    setTabOrder(m_treeElements, m_gridAttributes);
    setTabOrder(m_gridAttributes, m_btnRead);
    setTabOrder(m_btnRead, m_editTag);
    setTabOrder(m_editTag, m_editElementText);
    setTabOrder(m_editElementText, m_viewLargeText);

    UpdateData(false);
    setWindowIcon(m_hIcon);

    m_gridAttributes->SetColumnCount(2);
    m_gridAttributes->SetRowCount(10);
    m_gridAttributes->SetFixedRowCount(1);
    m_gridAttributes->SetItemText(0, 0, tr("Attr"));
    m_gridAttributes->SetItemText(0, 1, tr("Value"));
    const int nWidth = m_gridAttributes->frameGeometry().width();
    m_gridAttributes->SetColumnWidth(0, nWidth / 3);
    m_gridAttributes->SetColumnWidth(1, (2 * nWidth) / 3 - 3);

    auto* pMenuKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), this);
    connect(pMenuKey, &QShortcut::activated, this, [this] { ShowSystemMenu(mapToGlobal(QPoint(0, 0))); });

    m_btnOK->setFocus();
}

void CViewerDlg::UpdateData(bool bSaveAndValidate)
{
    if (bSaveAndValidate) {
        m_strFile = QStringToBytes(m_staticFile->text());
        m_strTag = QStringToBytes(m_editTag->text());
        // The large view shows m_strElementText itself and changes nothing.
        if (!m_viewLargeText->isVisible())
            m_strElementText = QStringToDocument(m_editElementText->toPlainText());
        return;
    }
    m_staticFile->setText(BytesToQString(m_strFile));
    m_editTag->setText(BytesToQString(m_strTag));
    const bool bLarge = m_strElementText.size() > g_nLargeText;
    m_viewLargeText->SetText(bLarge ? std::string_view(m_strElementText) : std::string_view());
    m_editElementText->setPlainText(bLarge ? QString() : DocumentToQString(m_strElementText));
    m_viewLargeText->setVisible(bLarge);
    m_editElementText->setVisible(!bLarge);
}

void CViewerDlg::ClearDocument()
{
    // The tree reads the elements, so it lets go of them first.
    m_modelElements->Clear();
    m_arrElements.clear();
    m_arrElements.shrink_to_fit();
    m_xmlRoot.Clear();
}

void CViewerDlg::OnRead()
{
    UpdateData(true);
    ClearDocument();

    const QString strChosen = m_pPrompts->ChooseFile(this);
    if (strChosen.isEmpty()) {
        update();
        return;
    }
    const QByteArray path = QFile::encodeName(strChosen);
    m_strFile = "File:" + QStringToBytes(strChosen);

    // One bar for the whole Read: reading takes most of it, then writing, then the tree.
    const QString strReading = tr("Reading %1...").arg(QFileInfo(strChosen).fileName());
    const QString strWriting = tr("Writing Test1.xml...");
    const QString strShowing = tr("Showing the elements...");
    const uint64_t nInputSize = std::max<qint64>(1, QFileInfo(strChosen).size());
    auto Report = [this](const QString& strStep, int nFrom, int nTo, uint64_t nDone, uint64_t nTotal) {
        const uint64_t nShare = nTotal ? std::min<uint64_t>(nDone, nTotal) * uint64_t(nTo - nFrom) / nTotal : 0;
        if (!m_pPrompts->ShowProgress(this, strStep, nFrom + static_cast<int>(nShare)))
            throw CReadCancelled();
    };
    struct SProgressEnd {
        IViewerPrompts& prompts;
        ~SProgressEnd() { prompts.EndProgress(); }
    } progressEnd{*m_pPrompts};

    CWarningBoxes warnings(*m_pPrompts, this);
    const QString strNoMemory = tr("There is not enough memory.");
    auto Abandon = [this] {
        ClearDocument();
        update();
    };
    // The new Test1.xml takes the old one's place only once the tree is shown, so that a Read stopped
    // at any point leaves it as it was. A document that cannot be written out is still shown. It is
    // written while the file is read, by a thread of its own, when it goes to a new file.
    const QString strOutput = QDir::current().absoluteFilePath(QStringLiteral("Test1.xml"));
    QString strWriteError;
    auto WriteError = [&](const auto& fnAct) {
        try {
            fnAct();
        } catch (const CFileError& e) {
            strWriteError = QString::fromLocal8Bit(e.GetReason().c_str());
        } catch (const std::bad_alloc&) {
            strWriteError = strNoMemory;
        }
    };
    std::unique_ptr<CReplacementFile> pOutput;
    WriteError([&] { pOutput = std::make_unique<CReplacementFile>("Test1.xml"); });
    CInputFile input;  // its code page stays active until the document is written
    std::optional<CWriteAlong> along;  // after pOutput, so that it ends first
    if (pOutput && pOutput->IsReplacing())
        along.emplace(m_xmlRoot, pOutput->GetFile());

    try {
        LoadFile(m_xmlRoot, input, std::string(path.constData(), static_cast<size_t>(path.size())), m_strTag,
                 &warnings, [&](uint64_t nRead) { Report(strReading, 0, 600, nRead, nInputSize); },
                 along ? &*along : nullptr);
        SetDocumentCodePage(input.GetCodePage());
    } catch (const CFileError& e) {
        along.reset();
        Abandon();
        m_pPrompts->ShowError(this, tr("Cannot read %1:\n%2").arg(FileName(e.GetPath()),
                                                                  QString::fromLocal8Bit(e.GetReason().c_str())));
        return;
    } catch (const std::bad_alloc&) {
        along.reset();
        Abandon();
        m_pPrompts->ShowError(this, tr("Cannot read %1:\n%2").arg(strChosen, strNoMemory));
        return;
    } catch (const CReadCancelled&) {
        along.reset();
        Abandon();
        return;
    }

    size_t nElements = 0;
    auto WriteProgress = [&](uint64_t nWritten) { Report(strWriting, 600, 900, nWritten, nInputSize); };
    try {
        if (pOutput) {
            WriteError([&] {
                if (along && along->Finish(WriteProgress)) {
                    nElements = along->GetElementCount();  // the tree need not be counted again
                    return;
                }
                CDiskFile* pFile = pOutput->GetFile();
                pFile->SetProgress(WriteProgress);
                WriteDocument(m_xmlRoot, pFile);
                pFile->SetProgress({});
            });
        }
        along.reset();
        if (!strWriteError.isEmpty())
            pOutput.reset();
        FillTree(&m_xmlRoot, [&](size_t nDone, size_t nTotal) { Report(strShowing, 900, 1000, nDone, nTotal); },
                 nElements);
        if (pOutput)
            WriteError([&] { pOutput->Commit(); });
    } catch (const CReadCancelled&) {
        Abandon();
        return;
    } catch (const std::bad_alloc&) {
        Abandon();
        m_pPrompts->ShowError(this, tr("Cannot show %1:\n%2").arg(strChosen, strNoMemory));
        return;
    }
    if (!strWriteError.isEmpty())
        m_pPrompts->ShowError(this, tr("Cannot write %1:\n%2").arg(strOutput, strWriteError));
    update();
}

void CViewerDlg::FillTree(CXML* pElement, const CElementModel::FProgress& fnProgress, size_t nElements)
{
    m_modelElements->Fill(pElement, m_arrElements, fnProgress, nElements);
}

void CViewerDlg::OnClickTree(const QPoint& ptViewport)
{
    // Anywhere on an item's row counts: its expand button, its indent, its label or beyond.
    const QModelIndex index = m_treeElements->indexAt(QPoint(m_treeElements->viewport()->width() / 2, ptViewport.y()));
    if (!index.isValid() || ptViewport.y() < 0 || ptViewport.y() >= m_treeElements->viewport()->height())
        return;
    CXML* pElement = m_arrElements[static_cast<size_t>(index.internalId())];
    const int32_t nAttributes = pElement->GetAttributeCount();
    m_gridAttributes->SetRowCount(nAttributes + 1);
    int i = 1;
    for (CAttribute* pAttribute = pElement->GetFirstAttribute(); pAttribute && i <= nAttributes;
         pAttribute = pElement->GetNextAttribute(), ++i) {
        m_gridAttributes->SetItemText(i, 0, DocumentToQString(pAttribute->GetName()));
        m_gridAttributes->SetItemText(i, 1, DocumentToQString(pAttribute->GetValue()));
    }
    m_gridAttributes->viewport()->update();
    m_strElementText = pElement->GetTextView();
    UpdateData(false);
}

QMenu* CViewerDlg::CreateSystemMenu()
{
    auto* pMenu = new QMenu(this);
    pMenu->addAction(tr("Mi&nimize"))->setData(SC_MINIMIZE);
    pMenu->addAction(tr("&Close"))->setData(SC_CLOSE);
    pMenu->addSeparator();
    pMenu->addAction(tr("&About Quillmark..."))->setData(IDM_ABOUTBOX);
    connect(pMenu, &QMenu::triggered, this, [this](QAction* pAction) { OnSysCommand(pAction->data().toUInt()); });
    return pMenu;
}

void CViewerDlg::ShowSystemMenu(const QPoint& ptGlobal)
{
    std::unique_ptr<QMenu> pMenu(CreateSystemMenu());
    pMenu->exec(ptGlobal);
}

void CViewerDlg::OnSysCommand(unsigned nID)
{
    switch (nID & 0xFFF0) {
    case IDM_ABOUTBOX: {
        CAboutDlg dlgAbout(this);
        dlgAbout.exec();
        break;
    }
    case SC_MINIMIZE:
        showMinimized();
        break;
    case SC_CLOSE:
        close();
        break;
    default:
        break;
    }
}

void CViewerDlg::contextMenuEvent(QContextMenuEvent* pEvent)
{
    const QWidget* pChild = childAt(pEvent->pos());
    if (pChild && pChild != m_staticFile) {
        pEvent->ignore();
        return;
    }
    ShowSystemMenu(pEvent->globalPos());
}

bool CViewerDlg::eventFilter(QObject* pWatched, QEvent* pEvent)
{
    if (pWatched == m_treeElements->viewport() && pEvent->type() == QEvent::MouseButtonRelease) {
        const auto* pMouse = static_cast<QMouseEvent*>(pEvent);
        if (pMouse->button() == Qt::LeftButton)
            OnClickTree(pMouse->position().toPoint());
    } else if ((pWatched == m_editElementText || pWatched == m_viewLargeText) && pEvent->type() == QEvent::KeyPress) {
        // The text box takes no Enter of its own: it presses the default button, as in the tag box.
        const auto* pKey = static_cast<QKeyEvent*>(pEvent);
        if ((pKey->key() == Qt::Key_Return || pKey->key() == Qt::Key_Enter) && pKey->modifiers() == Qt::NoModifier) {
            m_btnOK->click();
            return true;
        }
    }
    return QDialog::eventFilter(pWatched, pEvent);
}
