#include "viewer_dlg.h"

#include "about_dlg.h"
#include "attribute_grid.h"
#include "dialog_units.h"
#include "element_model.h"
#include "element_search.h"
#include "large_text_view.h"
#include "fileio/xml_file.h"
#include "platform/block_pool.h"
#include "reader/load_file.h"
#include "text_codec.h"
#include "viewer_prompts.h"
#include "writer/document_output.h"
#include "writer/write_document.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QShortcut>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <optional>
#include <system_error>

static void InitViewerResources()
{
    // The icons live in this static library, whose resource table the linker would otherwise drop.
    Q_INIT_RESOURCE(quillmark);
}

namespace {

// Shows each of the reader's warnings at once, so the parse waits until it is closed, until the person
// asks to see no more of them; counts them all.
class CWarningBoxes : public IWarningSink {
public:
    CWarningBoxes(IViewerPrompts& prompts, QWidget* pParent, QString strFile)
        : m_prompts(prompts), m_pParent(pParent), m_strFile(std::move(strFile))
    {
    }
    void Warn(std::string_view strText, const SPlace& place) override
    {
        ++m_nWarnings;
        if (m_bShow)
            m_bShow = m_prompts.ShowWarning(m_pParent, CViewerDlg::WarningText(strText, place, m_strFile));
    }
    size_t GetCount() const { return m_nWarnings; }

private:
    IViewerPrompts& m_prompts;
    QWidget* m_pParent;
    QString m_strFile;
    bool m_bShow = true;
    size_t m_nWarnings = 0;
};

// Thrown from a progress report when the person stops a Read, a search or an expansion.
class CTaskCancelled {};

QString FileName(const std::string& strPath)
{
    return QFile::decodeName(QByteArray(strPath.data(), static_cast<qsizetype>(strPath.size())));
}

QSettings Settings()
{
    return QSettings(QStringLiteral("Quillmark"), QStringLiteral("Quillmark"));
}

// A one-line label whose text may be longer than its room: it asks for no width and shows what fits,
// with an ellipsis where the text is cut.
class CStatusLabel : public QLabel {
public:
    CStatusLabel(Qt::TextElideMode eElide, QWidget* pParent) : QLabel(pParent), m_eElide(eElide)
    {
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QRect rect = contentsRect();
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(rect, static_cast<int>(alignment()), fontMetrics().elidedText(text(), m_eElide, rect.width()));
    }

private:
    Qt::TextElideMode m_eElide;
};

QLabel* NewStatusLabel(const QString& strName, Qt::TextElideMode eElide, QWidget* pParent)
{
    auto* pLabel = new CStatusLabel(eElide, pParent);
    pLabel->setObjectName(strName);
    return pLabel;
}

// The tree view, with the two halves of its layout at hand.
class CElementTree : public QTreeView {
public:
    using QTreeView::QTreeView;
    // Expands index with its descendants as their expanded states stand, laying the whole tree out in
    // one pass from its start: expanding a shown item lays out each expanded descendant in turn, moving
    // every row below it each time.
    void ExpandInOnePass(const QModelIndex& index)
    {
        scheduleDelayedItemsLayout();  // while a layout is pending, expanding only records the state
        expand(index);
        executeDelayedItemsLayout();
    }
};

void SetStatusText(QLabel* pLabel, const QString& strText)
{
    pLabel->setText(strText);
    pLabel->setToolTip(strText);
}

// Holds the file that an output may replace open, so that the output taking its name does not
// free it there and then: the system takes a file apart once its last name and descriptor go, which
// for the gigabyte of a large document's output is a fraction of a second. It goes to the old
// outputs' thread to be freed.
class CReplacedFile {
public:
    CReplacedFile(const char* pszName, COldOutputs& outputs) : m_outputs(outputs)
    {
        // Anything but a regular file is left alone: a pipe is never waited for.
        m_nFd = ::open(pszName, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        struct stat st {};
        if (m_nFd >= 0 && (::fstat(m_nFd, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(m_nFd);
            m_nFd = -1;
        }
    }
    CReplacedFile(const CReplacedFile&) = delete;
    CReplacedFile& operator=(const CReplacedFile&) = delete;
    ~CReplacedFile()
    {
        if (m_nFd < 0)
            return;
        if (m_bReplaced)
            m_outputs.Take(m_nFd);
        else
            ::close(m_nFd);  // still the file of that name, or someone else's: only let go of
    }
    // The output has taken the file's name.
    void Replaced() { m_bReplaced = true; }

private:
    COldOutputs& m_outputs;
    int m_nFd = -1;
    bool m_bReplaced = false;
};

}  // namespace

CViewerDlg::CViewerDlg(QWidget* pParent, std::shared_ptr<IViewerPrompts> pPrompts)
    : QDialog(pParent), m_pPrompts(pPrompts ? std::move(pPrompts) : std::make_shared<CDialogPrompts>())
{
    InitViewerResources();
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
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    setFont(DialogFont());
    setAcceptDrops(true);
    setSizeGripEnabled(true);
    const CDialogUnits units(font());
    // The window opens at the size of its original layout and never gets smaller.
    const QSize sizeTemplate = units.ToPixels(0, 0, 408, 199).size();
    setMinimumSize(sizeTemplate);
    const int nGap = units.ToPixels(0, 0, 7, 7).width();

    m_btnRead = new QPushButton(tr("Read"), this);
    m_btnRead->setObjectName(QStringLiteral("Read"));
    m_btnRead->setAutoDefault(false);
    m_btnRead->setToolTip(tr("Read a file from the element tag (Ctrl+O)"));
    m_btnRead->setMinimumSize(units.ToPixels(0, 0, 48, 15).size());
    connect(m_btnRead, &QPushButton::clicked, this, &CViewerDlg::OnRead);

    m_btnRecent = new QToolButton(this);
    m_btnRecent->setObjectName(QStringLiteral("RecentFiles"));
    m_btnRecent->setAccessibleName(tr("Recent files"));
    m_btnRecent->setToolTip(tr("Read a file read before"));
    m_btnRecent->setArrowType(Qt::DownArrow);
    m_btnRecent->setPopupMode(QToolButton::InstantPopup);
    m_btnRecent->setFocusPolicy(Qt::StrongFocus);
    m_menuRecent = new QMenu(m_btnRecent);
    m_btnRecent->setMenu(m_menuRecent);
    connect(m_menuRecent, &QMenu::aboutToShow, this, &CViewerDlg::FillRecentMenu);

    auto* pLabel = new QLabel(tr("Element &Tag"), this);
    m_editTag = new QLineEdit(this);
    m_editTag->setObjectName(QStringLiteral("Tag"));
    m_editTag->setAccessibleName(tr("Element Tag"));
    m_editTag->setMinimumWidth(units.ToPixels(0, 0, 36, 15).width());
    m_editTag->setPlaceholderText(tr("first element"));
    pLabel->setBuddy(m_editTag);
    connect(m_editTag, &QLineEdit::returnPressed, this, &CViewerDlg::OnRead);

    // A long path loses its start, so that the file's name stays in sight.
    m_staticFile = NewStatusLabel(QStringLiteral("Status"), Qt::ElideLeft, this);
    m_staticFile->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    m_btnOK = new QPushButton(tr("OK"), this);
    m_btnOK->setObjectName(QStringLiteral("OK"));
    m_btnOK->setAutoDefault(false);
    m_btnOK->setMinimumSize(units.ToPixels(0, 0, 50, 14).size());
    m_btnOK->setToolTip(tr("Close Quillmark (Ctrl+Q)"));
    connect(m_btnOK, &QPushButton::clicked, this, &QDialog::accept);

    auto* pTop = new QHBoxLayout;
    pTop->setSpacing(nGap / 2);
    pTop->addWidget(m_btnRead);
    pTop->addWidget(m_btnRecent);
    pTop->addSpacing(nGap / 2);
    pTop->addWidget(pLabel);
    pTop->addWidget(m_editTag, 2);
    pTop->addWidget(m_staticFile, 3);
    pTop->addSpacing(nGap / 2);
    pTop->addWidget(m_btnOK);

    m_modelElements = new CElementModel(this);
    m_treeElements = new CElementTree(this);
    m_treeElements->setObjectName(QStringLiteral("Tree"));
    m_treeElements->setAccessibleName(tr("Elements"));
    m_treeElements->setHeaderHidden(true);
    m_treeElements->setUniformRowHeights(true);
    m_treeElements->setRootIsDecorated(true);
    m_treeElements->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_treeElements->setModel(m_modelElements);
    m_treeElements->setContextMenuPolicy(Qt::CustomContextMenu);
    m_treeElements->viewport()->installEventFilter(this);
    connect(m_treeElements->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                ShowElement(current.isValid() ? static_cast<size_t>(current.internalId()) : SIZE_MAX);
            });
    // Once the view has settled, as the scroll bar also moves while the view lays its rows out.
    connect(m_treeElements->verticalScrollBar(), &QScrollBar::valueChanged, this, &CViewerDlg::ShowMoreAtEnd,
            Qt::QueuedConnection);
    connect(m_treeElements, &QWidget::customContextMenuRequested, this, [this](const QPoint& pt) {
        const QModelIndex index = m_treeElements->indexAt(pt);
        if (index.isValid() && pt.y() >= 0)
            m_treeElements->setCurrentIndex(index);
        std::unique_ptr<QMenu> pMenu(CreateTreeMenu());
        pMenu->exec(m_treeElements->viewport()->mapToGlobal(pt));
    });

    m_gridAttributes = new CAttributeGrid(this);
    m_gridAttributes->setObjectName(QStringLiteral("Grid"));
    m_gridAttributes->setAccessibleName(tr("Attributes"));
    m_gridAttributes->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_gridAttributes->setSelectionBehavior(QAbstractItemView::SelectItems);
    m_gridAttributes->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_gridAttributes, &QWidget::customContextMenuRequested, this, [this](const QPoint& pt) {
        const QModelIndex index = m_gridAttributes->indexAt(pt);
        if (index.isValid())
            m_gridAttributes->setCurrentIndex(index);
        std::unique_ptr<QMenu> pMenu(CreateGridMenu());
        pMenu->exec(m_gridAttributes->viewport()->mapToGlobal(pt));
    });

    m_editElementText = new QPlainTextEdit(this);
    m_editElementText->setObjectName(QStringLiteral("ElementText"));
    m_editElementText->setAccessibleName(tr("Element text"));
    m_editElementText->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_editElementText->setTabChangesFocus(true);
    m_editElementText->setReadOnly(true);
    m_editElementText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

    // A text too long to edit comfortably is shown in a view made for it, in the same place.
    m_viewLargeText = new CLargeTextView(this);
    m_viewLargeText->setObjectName(QStringLiteral("LargeElementText"));
    m_viewLargeText->setAccessibleName(tr("Element text"));
    m_viewLargeText->hide();

    auto* pTextPane = new QWidget(this);
    auto* pTextLayout = new QVBoxLayout(pTextPane);
    pTextLayout->setContentsMargins(0, 0, 0, 0);
    pTextLayout->addWidget(m_editElementText);
    pTextLayout->addWidget(m_viewLargeText);

    // The original layout's proportions: tree 169 units wide beside 215, grid 84 units high over 75.
    m_splitRight = new QSplitter(Qt::Vertical, this);
    m_splitRight->setObjectName(QStringLiteral("RightSplitter"));
    m_splitRight->setChildrenCollapsible(false);
    m_splitRight->addWidget(m_gridAttributes);
    m_splitRight->addWidget(pTextPane);
    m_splitRight->setSizes({units.ToPixels(0, 0, 0, 84).height(), units.ToPixels(0, 0, 0, 75).height()});
    m_splitMain = new QSplitter(Qt::Horizontal, this);
    m_splitMain->setObjectName(QStringLiteral("MainSplitter"));
    m_splitMain->setChildrenCollapsible(false);
    m_splitMain->addWidget(m_treeElements);
    m_splitMain->addWidget(m_splitRight);
    m_splitMain->setStretchFactor(0, 169);
    m_splitMain->setStretchFactor(1, 215);
    m_splitMain->setSizes({units.ToPixels(0, 0, 169, 0).width(), units.ToPixels(0, 0, 215, 0).width()});

    m_barFind = new QWidget(this);
    m_barFind->setObjectName(QStringLiteral("FindBar"));
    auto* pFind = new QHBoxLayout(m_barFind);
    pFind->setContentsMargins(0, 0, 0, 0);
    pFind->setSpacing(nGap / 2);
    auto* pFindLabel = new QLabel(tr("&Find"), m_barFind);
    m_editFind = new QLineEdit(m_barFind);
    m_editFind->setObjectName(QStringLiteral("FindText"));
    m_editFind->setAccessibleName(tr("Find"));
    m_editFind->setClearButtonEnabled(true);
    m_editFind->installEventFilter(this);
    pFindLabel->setBuddy(m_editFind);
    auto NewCheck = [this, pFind](const QString& strText, const char* pszName, bool bChecked) {
        auto* pCheck = new QCheckBox(strText, m_barFind);
        pCheck->setObjectName(QString::fromLatin1(pszName));
        pCheck->setChecked(bChecked);
        pFind->addWidget(pCheck);
        return pCheck;
    };
    pFind->addWidget(pFindLabel);
    pFind->addWidget(m_editFind, 1);
    auto* pPrevious = new QToolButton(m_barFind);
    pPrevious->setObjectName(QStringLiteral("FindPrevious"));
    pPrevious->setArrowType(Qt::UpArrow);
    pPrevious->setToolTip(tr("Previous (Shift+F3)"));
    pFind->addWidget(pPrevious);
    auto* pNext = new QToolButton(m_barFind);
    pNext->setObjectName(QStringLiteral("FindNext"));
    pNext->setArrowType(Qt::DownArrow);
    pNext->setToolTip(tr("Next (Enter, F3)"));
    pFind->addWidget(pNext);
    m_checkNames = NewCheck(tr("&Names"), "FindNames", true);
    m_checkAttributeNames = NewCheck(tr("Attri&butes"), "FindAttributeNames", true);
    m_checkAttributeValues = NewCheck(tr("&Values"), "FindAttributeValues", true);
    m_checkTexts = NewCheck(tr("Te&xts"), "FindTexts", true);
    m_checkMatchCase = NewCheck(tr("&Match case"), "FindMatchCase", false);
    m_staticFindResult = NewStatusLabel(QStringLiteral("FindResult"), Qt::ElideRight, m_barFind);
    pFind->addWidget(m_staticFindResult, 1);
    auto* pClose = new QToolButton(m_barFind);
    pClose->setObjectName(QStringLiteral("FindClose"));
    pClose->setText(QStringLiteral("\u2715"));
    pClose->setToolTip(tr("Close the find bar (Esc)"));
    pClose->setAutoRaise(true);
    pFind->addWidget(pClose);
    connect(m_editFind, &QLineEdit::returnPressed, this, [this] { FindNext(true); });
    connect(pNext, &QToolButton::clicked, this, [this] { FindNext(true); });
    connect(pPrevious, &QToolButton::clicked, this, [this] { FindNext(false); });
    connect(pClose, &QToolButton::clicked, this, &CViewerDlg::HideFindBar);
    m_barFind->hide();

    m_staticSummary = NewStatusLabel(QStringLiteral("StatusLine"), Qt::ElideRight, this);
    m_staticPath = NewStatusLabel(QStringLiteral("ElementPath"), Qt::ElideLeft, this);
    m_staticPath->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* pStatus = new QHBoxLayout;
    pStatus->addWidget(m_staticSummary, 3);
    pStatus->addWidget(m_staticPath, 2);

    auto* pLayout = new QVBoxLayout(this);
    pLayout->setContentsMargins(nGap, nGap, nGap, nGap / 2);
    pLayout->setSpacing(nGap / 2);
    pLayout->addLayout(pTop);
    pLayout->addWidget(m_splitMain, 1);
    pLayout->addWidget(m_barFind);
    pLayout->addLayout(pStatus);

    setTabOrder(m_btnRead, m_btnRecent);
    setTabOrder(m_btnRecent, m_editTag);
    setTabOrder(m_editTag, m_treeElements);
    setTabOrder(m_treeElements, m_gridAttributes);
    setTabOrder(m_gridAttributes, m_editElementText);
    setTabOrder(m_editElementText, m_viewLargeText);
    setTabOrder(m_viewLargeText, m_btnOK);
    setTabOrder(m_btnOK, m_editFind);

    UpdateData(false);
    setWindowIcon(m_hIcon);

    m_gridAttributes->SetColumnCount(2);
    m_gridAttributes->SetRowCount(10);
    m_gridAttributes->SetFixedRowCount(1);
    m_gridAttributes->SetItemText(0, 0, tr("Attr"));
    m_gridAttributes->SetItemText(0, 1, tr("Value"));

    CreateActions();
    resize(sizeTemplate);
    RestoreSettings();
    m_editTag->setFocus();
}

void CViewerDlg::CreateActions()
{
    auto Shortcut = [this](const QKeySequence& key, auto fnAct) {
        connect(new QShortcut(key, this), &QShortcut::activated, this, fnAct);
    };
    Shortcut(QKeySequence::Open, &CViewerDlg::OnRead);
    Shortcut(QKeySequence(Qt::Key_F5), &CViewerDlg::Reread);
    Shortcut(QKeySequence::Find, &CViewerDlg::ShowFindBar);
    Shortcut(QKeySequence(Qt::Key_F3), [this] { m_editFind->text().isEmpty() ? ShowFindBar() : void(FindNext(true)); });
    Shortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3),
             [this] { m_editFind->text().isEmpty() ? ShowFindBar() : void(FindNext(false)); });
    Shortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), &QDialog::accept);
    Shortcut(QKeySequence(Qt::ALT | Qt::Key_Space), [this] { ShowSystemMenu(mapToGlobal(QPoint(0, 0))); });
    Shortcut(QKeySequence(Qt::Key_F1), [this] { ShowSystemMenu(mapToGlobal(QPoint(0, 0)), true); });

    // The copy commands also work from their view's keys.
    auto Action = [this](const QString& strText, QWidget* pView, const QKeySequence& key, auto fnAct) {
        auto* pAction = new QAction(strText, pView);
        if (!key.isEmpty()) {
            pAction->setShortcut(key);
            pAction->setShortcutContext(Qt::WidgetShortcut);
            pView->addAction(pAction);
        }
        connect(pAction, &QAction::triggered, this, fnAct);
        return pAction;
    };
    m_actCopyPath = Action(tr("Copy &Path"), m_treeElements, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C), [this] {
        const size_t n = CurrentElement();
        if (n != SIZE_MAX)
            CopyToClipboard(m_modelElements->GetPath(n));
    });
    m_actCopyText = Action(tr("Copy &Text"), m_treeElements, QKeySequence::Copy, [this] {
        const size_t n = CurrentElement();
        if (n != SIZE_MAX)
            CopyToClipboard(DocumentToQString(m_modelElements->ElementAt(n)->GetTextView()));
    });
    m_actCopyXml = Action(tr("Copy Element as &XML"), m_treeElements, {}, [this] {
        const size_t n = CurrentElement();
        if (n == SIZE_MAX)
            return;
        // The writer's own output for the subtree, unindented as in Test1.xml, written under the code
        // page the document was read in, as Test1.xml was.
        CMemoryFile file;
        try {
            const codepage::CScope codePage(DocumentCodePage());
            m_modelElements->ElementAt(n)->Write(&file, -1);
        } catch (const std::bad_alloc&) {
            m_pPrompts->ShowError(this, tr("There is not enough memory."));
            return;
        }
        CopyToClipboard(DocumentToQString(file.GetContent()));
    });
    m_actExpandAll = Action(tr("&Expand All"), m_treeElements, {}, &CViewerDlg::ExpandAll);
    m_actCollapseAll = Action(tr("&Collapse All"), m_treeElements, {}, &CViewerDlg::CollapseAll);

    auto CopyCell = [this](int nColumn) {
        const int nRow = m_gridAttributes->currentRow();
        if (nRow < 0 || nRow + 1 >= m_gridAttributes->GetRowCount())
            return;
        CopyToClipboard(m_gridAttributes->GetItemText(nRow + 1, nColumn));
    };
    m_actCopyValue = Action(tr("Copy &Value"), m_gridAttributes, QKeySequence::Copy, [CopyCell] { CopyCell(1); });
    m_actCopyName = Action(tr("Copy &Name"), m_gridAttributes, {}, [CopyCell] { CopyCell(0); });
}

namespace {

// An entry of pMenu that runs pAction, which its view's keys run too, so it is never disabled itself.
void AddEntry(QMenu* pMenu, QAction* pAction, bool bEnabled)
{
    QAction* pEntry = pMenu->addAction(pAction->text(), pAction, &QAction::trigger);
    pEntry->setShortcut(pAction->shortcut());
    pEntry->setShortcutContext(Qt::WidgetShortcut);
    pEntry->setEnabled(bEnabled);
}

}  // namespace

QMenu* CViewerDlg::CreateTreeMenu()
{
    auto* pMenu = new QMenu(this);
    const bool bCurrent = CurrentElement() != SIZE_MAX;
    for (QAction* pAction : {m_actCopyPath, m_actCopyText, m_actCopyXml})
        AddEntry(pMenu, pAction, bCurrent);
    pMenu->addSeparator();
    for (QAction* pAction : {m_actExpandAll, m_actCollapseAll})
        AddEntry(pMenu, pAction, m_modelElements->GetElementCount() != 0);
    return pMenu;
}

QMenu* CViewerDlg::CreateGridMenu()
{
    auto* pMenu = new QMenu(this);
    const int nRow = m_gridAttributes->currentRow();
    const bool bRow = nRow >= 0 && nRow + 1 < m_gridAttributes->GetRowCount() &&
                      !m_gridAttributes->GetItemText(nRow + 1, 0).isEmpty();
    for (QAction* pAction : {m_actCopyValue, m_actCopyName})
        AddEntry(pMenu, pAction, bRow);
    return pMenu;
}

void CViewerDlg::CopyToClipboard(const QString& strText)
{
    QApplication::clipboard()->setText(strText);
}

void CViewerDlg::RestoreSettings()
{
    QSettings settings = Settings();
    if (settings.contains(QStringLiteral("Window/Geometry")))
        restoreGeometry(settings.value(QStringLiteral("Window/Geometry")).toByteArray());
    if (settings.contains(QStringLiteral("Window/MainSplitter")))
        m_splitMain->restoreState(settings.value(QStringLiteral("Window/MainSplitter")).toByteArray());
    if (settings.contains(QStringLiteral("Window/RightSplitter")))
        m_splitRight->restoreState(settings.value(QStringLiteral("Window/RightSplitter")).toByteArray());
    m_listRecent = settings.value(QStringLiteral("RecentFiles")).toStringList().mid(0, s_nRecentFiles);
    m_btnRecent->setEnabled(!m_listRecent.isEmpty());
}

void CViewerDlg::SaveSettings() const
{
    QSettings settings = Settings();
    settings.setValue(QStringLiteral("Window/Geometry"), saveGeometry());
    settings.setValue(QStringLiteral("Window/MainSplitter"), m_splitMain->saveState());
    settings.setValue(QStringLiteral("Window/RightSplitter"), m_splitRight->saveState());
}

void CViewerDlg::done(int nResult)
{
    SaveSettings();
    QDialog::done(nResult);
}

void CViewerDlg::AddRecentFile(const QString& strPath)
{
    m_listRecent.removeAll(strPath);
    m_listRecent.prepend(strPath);
    while (m_listRecent.size() > s_nRecentFiles)
        m_listRecent.removeLast();
    Settings().setValue(QStringLiteral("RecentFiles"), m_listRecent);
    m_btnRecent->setEnabled(true);
}

void CViewerDlg::FillRecentMenu()
{
    m_menuRecent->clear();
    int nNumber = 0;
    for (const QString& strPath : m_listRecent) {
        ++nNumber;
        // The number is the entry's key; an "&" in the path must not become one.
        QString strText = QStringLiteral("&%1 %2").arg(nNumber % 10).arg(QString(strPath).replace('&', "&&"));
        QAction* pAction = m_menuRecent->addAction(strText);
        pAction->setData(strPath);
        connect(pAction, &QAction::triggered, this, [this, strPath] {
            // After the menu has gone, so that the Read's boxes come over the window.
            QTimer::singleShot(0, this, [this, strPath] { ReadFile(strPath); });
        });
    }
}

void CViewerDlg::SetTag(const QString& strTag)
{
    m_editTag->setText(strTag);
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
    m_staticFile->setToolTip(m_staticFile->text());
    m_editTag->setText(BytesToQString(m_strTag));
    const bool bLarge = m_strElementText.size() > g_nLargeText;
    m_viewLargeText->SetText(bLarge ? std::string_view(m_strElementText) : std::string_view());
    m_editElementText->setPlainText(bLarge ? QString() : DocumentToQString(m_strElementText));
    m_viewLargeText->setVisible(bLarge);
    m_editElementText->setVisible(!bLarge);
}

QString CViewerDlg::WarningText(std::string_view strText, const SPlace& place, const QString& strFile)
{
    const QString strWarning = BytesToQString(strText);
    if (place.nLine == 0)
        return strWarning;
    const QString strName = QFileInfo(strFile).fileName();
    if (place.nColumn == 0)
        return tr("%1\nin %2, line %3").arg(strWarning, strName).arg(place.nLine);
    return tr("%1\nin %2, line %3, column %4").arg(strWarning, strName).arg(place.nLine).arg(place.nColumn);
}

void CViewerDlg::ClearDocument()
{
    // The tree reads the elements, so it lets go of them first. A large document whose elements
    // the model lists is taken apart there and then, on several threads, and the next is read into
    // its memory front to back, as the first was; any other takes a while, so it is taken apart
    // beside the next Read: the blocks freed serve it as they come, on whichever threads read it.
    bool bReleased = false;
    m_modelElements->Clear([&](const CElementList& vecElements) {
        bReleased = !vecElements.empty() && m_release.ReleaseListed(m_xmlRoot, vecElements);
    });
    if (!bReleased) {
        m_release.Release(m_xmlRoot);
        return;
    }
    // No other thread takes or frees blocks between Reads.
    block_pool::StartAfresh();
}

void CViewerDlg::OnRead()
{
    UpdateData(true);
    const QString strChosen = m_pPrompts->ChooseFile(this);
    if (strChosen.isEmpty())
        return;
    ReadChosen(strChosen);
}

void CViewerDlg::ReadFile(const QString& strPath)
{
    UpdateData(true);
    // A name from the command line is relative to where the program started; the label shows it whole.
    ReadChosen(QFileInfo(strPath).absoluteFilePath());
}

void CViewerDlg::Reread()
{
    if (m_strReadPath.isEmpty()) {
        OnRead();
        return;
    }
    ReadFile(m_strReadPath);
}

// One Read's shared pieces: the file's names, the progress of its steps on one bar (reading takes
// most of it, then writing, then the tree), and what went wrong with the output, which is kept and
// told at the end: a document that cannot be written out is still shown.
struct CViewerDlg::SRead {
    QString strChosen;
    QString strName;
    uint64_t nInputSize = 1;
    std::function<void(const QString& strStep, int nFrom, int nTo, uint64_t nDone, uint64_t nTotal)> fnReport;
    QString strWriteError;
    // Between the read and the output's sink: where the root's children stand, for the tree's fill.
    std::optional<CChildMarks> marks;

    // Runs fnAct, keeping an output failure in strWriteError.
    template <class FAct>
    void KeepWriteError(const FAct& fnAct)
    {
        try {
            fnAct();
        } catch (const CFileError& e) {
            strWriteError = QString::fromLocal8Bit(e.GetReason().c_str());
        } catch (const std::bad_alloc&) {
            strWriteError = tr("There is not enough memory.");
        }
    }
};

void CViewerDlg::ReadChosen(const QString& strChosen)
{
    ShowElement(SIZE_MAX);
    ClearDocument();
    m_strReadPath = strChosen;
    m_strFile.clear();
    m_staticFile->clear();
    m_staticFile->setToolTip({});

    SRead read;
    read.strChosen = strChosen;
    read.strName = QFileInfo(strChosen).fileName();
    read.nInputSize = std::max<qint64>(1, QFileInfo(strChosen).size());
    read.fnReport = [this](const QString& strStep, int nFrom, int nTo, uint64_t nDone, uint64_t nTotal) {
        const uint64_t nShare = nTotal ? std::min<uint64_t>(nDone, nTotal) * uint64_t(nTo - nFrom) / nTotal : 0;
        if (!m_pPrompts->ShowProgress(this, strStep, nFrom + static_cast<int>(nShare)))
            throw CTaskCancelled();
    };
    struct SProgressEnd {
        IViewerPrompts& prompts;
        ~SProgressEnd() { prompts.EndProgress(); }
    } progressEnd{*m_pPrompts};
    SetStatusText(m_staticSummary, tr("Reading %1...").arg(read.strName));

    // The new Test1.xml takes the old one's place only once the tree is shown, so that a Read stopped
    // at any point leaves it as it was. It is made before the read, so that the document can be
    // written while it is read.
    CReplacedFile replaced("Test1.xml", m_oldOutputs);  // before the output, which may replace it
    CInputFile input;  // before the output: its code page stays active until the writing has ended
    std::optional<CDocumentOutput> output;
    read.KeepWriteError([&] { output.emplace(m_xmlRoot, "Test1.xml"); });
    CWarningBoxes warnings(*m_pPrompts, this, strChosen);
    int32_t nFound = 0;
    if (!ReadStep(read, input, output, warnings, nFound) || !WriteAndShowStep(read, output))
        return;
    if (output && read.strWriteError.isEmpty())
        replaced.Replaced();
    ShowSummary(read, nFound, warnings.GetCount());
}

bool CViewerDlg::ReadStep(SRead& read, CInputFile& input, std::optional<CDocumentOutput>& output,
                          IWarningSink& warnings, int32_t& nFound)
{
    const QByteArray path = QFile::encodeName(read.strChosen);
    auto Fail = [&](const QString& strSummary, const QString& strError) {
        output.reset();  // its writing of the tree ends before the tree goes
        ClearDocument();
        update();
        SetStatusText(m_staticSummary, strSummary);
        if (!strError.isEmpty())
            m_pPrompts->ShowError(this, strError);
        return false;
    };
    const QString strReading = tr("Reading %1...").arg(read.strName);
    if (IChildSink* pSink = output ? output->GetChildSink() : nullptr)
        read.marks.emplace(pSink);
    try {
        nFound = LoadFile(m_xmlRoot, input, std::string(path.constData(), static_cast<size_t>(path.size())), m_strTag,
                          &warnings, [&](uint64_t nRead) { read.fnReport(strReading, 0, 600, nRead, read.nInputSize); },
                          read.marks ? &*read.marks : nullptr);
        SetDocumentCodePage(input.GetCodePage());
        return true;
    } catch (const CFileError& e) {
        return Fail(tr("Cannot read %1.").arg(read.strName),
                    tr("Cannot read %1:\n%2").arg(FileName(e.GetPath()), QString::fromLocal8Bit(e.GetReason().c_str())));
    } catch (const std::bad_alloc&) {
        return Fail(tr("Cannot read %1.").arg(read.strName),
                    tr("Cannot read %1:\n%2").arg(read.strChosen, tr("There is not enough memory.")));
    } catch (const CTaskCancelled&) {
        return Fail(tr("The Read of %1 was stopped.").arg(read.strName), {});
    }
}

bool CViewerDlg::WriteAndShowStep(SRead& read, std::optional<CDocumentOutput>& output)
{
    const QString strWriting = tr("Writing Test1.xml...");
    const QString strShowing = tr("Showing the elements...");
    size_t nElements = 0;
    try {
        if (output) {
            read.KeepWriteError([&] {
                nElements = output->Finish([&](uint64_t nWritten) {
                    read.fnReport(strWriting, 600, 900, nWritten, read.nInputSize);
                });
            });
            if (!read.strWriteError.isEmpty())
                output.reset();
        }
        // The output goes to the disk while the tree is filled, rather than after; it takes the old
        // one's place only once the tree is shown. The output is not touched here until it is there.
        std::future<void> synced;
        // The file the last Read replaced is freed meanwhile only between these waits for the disk.
        std::optional<COldOutputs::CHold> hold;
        if (output) {
            hold.emplace(m_oldOutputs);
            try {
                synced = std::async(std::launch::async, [&output] { output->Sync(); });
            } catch (const std::system_error&) {
                // Without a thread, Commit puts it there.
            }
        }
        // The writing counted the elements where it wrote them while they were read.
        FillTree(&m_xmlRoot, [&](size_t nDone, size_t nTotal) { read.fnReport(strShowing, 900, 1000, nDone, nTotal); },
                 nElements, read.marks ? &read.marks->GetMarks() : nullptr);
        if (synced.valid()) {
            read.KeepWriteError([&] { synced.get(); });
            if (!read.strWriteError.isEmpty())
                output.reset();
        }
        if (output)
            read.KeepWriteError([&] { output->Commit(); });
        hold.reset();
        return true;
    } catch (const CTaskCancelled&) {
        output.reset();
        ClearDocument();
        update();
        SetStatusText(m_staticSummary, tr("The Read of %1 was stopped.").arg(read.strName));
    } catch (const std::bad_alloc&) {
        output.reset();
        ClearDocument();
        update();
        SetStatusText(m_staticSummary, tr("Cannot show %1.").arg(read.strName));
        m_pPrompts->ShowError(this, tr("Cannot show %1:\n%2").arg(read.strChosen, tr("There is not enough memory.")));
    }
    return false;
}

void CViewerDlg::ShowSummary(const SRead& read, int32_t nFound, size_t nWarnings)
{
    m_strFile = "File:" + QStringToBytes(read.strChosen);
    m_staticFile->setText(BytesToQString(m_strFile));
    m_staticFile->setToolTip(m_staticFile->text());
    AddRecentFile(read.strChosen);
    QString strSummary;
    const size_t nElements = m_modelElements->GetElementCount();
    if (nFound == 0)
        strSummary = m_strTag.empty() ? tr("No element in %1.").arg(read.strName)
                                      : tr("No element %1 in %2.").arg(BytesToQString(m_strTag), read.strName);
    else if (nElements == 1)
        strSummary = tr("%1: 1 element.").arg(read.strName);
    else
        strSummary = tr("%1: %2 elements.").arg(read.strName).arg(nElements);
    strSummary += QLatin1Char(' ');
    if (nWarnings == 0)
        strSummary += tr("No warnings.");
    else if (nWarnings == 1)
        strSummary += tr("1 warning.");
    else
        strSummary += tr("%1 warnings.").arg(nWarnings);
    strSummary += QLatin1Char(' ');
    strSummary += read.strWriteError.isEmpty()
                      ? tr("Test1.xml written to %1.").arg(QDir::toNativeSeparators(QDir::currentPath()))
                      : tr("Test1.xml not written.");
    SetStatusText(m_staticSummary, strSummary);

    if (!read.strWriteError.isEmpty())
        m_pPrompts->ShowError(this, tr("Cannot write %1:\n%2")
                                        .arg(QDir::current().absoluteFilePath(QStringLiteral("Test1.xml")),
                                             read.strWriteError));
    if (nElements != 0) {
        m_treeElements->setCurrentIndex(m_modelElements->IndexOf(0));
        m_treeElements->setFocus();
    }
    update();
}

void CViewerDlg::FillTree(CXML* pElement, const CElementModel::FProgress& fnProgress, size_t nElements,
                          const std::vector<SChildMark>* pMarks)
{
    m_modelElements->Fill(pElement, fnProgress, nElements, pMarks);
}

size_t CViewerDlg::CurrentElement() const
{
    const QModelIndex index = m_treeElements->currentIndex();
    return index.isValid() ? static_cast<size_t>(index.internalId()) : SIZE_MAX;
}

void CViewerDlg::ShowElement(size_t nElement)
{
    if (nElement == m_nShown)
        return;
    m_nShown = nElement;
    CXML* pElement = nElement < m_modelElements->GetElementCount() ? m_modelElements->ElementAt(nElement) : nullptr;
    const int32_t nAttributes = pElement ? pElement->GetAttributeCount() : 0;
    m_gridAttributes->SetRowCount(nAttributes + 1);
    int i = 1;
    for (const CAttribute* pAttribute = pElement ? pElement->FirstAttribute() : nullptr; pAttribute && i <= nAttributes;
         pAttribute = pElement->NextAttribute(pAttribute), ++i) {
        m_gridAttributes->SetItemText(i, 0, DocumentToQString(pAttribute->GetNameView()));
        m_gridAttributes->SetItemText(i, 1, DocumentToQString(pAttribute->GetValueView()));
    }
    m_gridAttributes->viewport()->update();
    if (pElement) {
        m_strElementText = pElement->GetTextView();
        UpdateData(false);
    } else {
        m_strElementText.clear();
        m_viewLargeText->SetText({});
        m_viewLargeText->hide();
        m_editElementText->clear();
        m_editElementText->show();
    }
    SetStatusText(m_staticPath, pElement ? m_modelElements->GetPath(nElement) : QString());
}

void CViewerDlg::OnClickTree(const QPoint& ptViewport)
{
    // Anywhere on an item's row counts: its expand button, its indent, its label or beyond.
    const QModelIndex index = m_treeElements->indexAt(QPoint(m_treeElements->viewport()->width() / 2, ptViewport.y()));
    if (!index.isValid() || ptViewport.y() < 0 || ptViewport.y() >= m_treeElements->viewport()->height())
        return;
    ShowElement(static_cast<size_t>(index.internalId()));
    // The row becomes current, as it does for a click on the label, so the keys go on from there.
    if (m_treeElements->currentIndex() != index)
        m_treeElements->setCurrentIndex(index);
}

void CViewerDlg::ShowMoreAtEnd()
{
    const QScrollBar* pBar = m_treeElements->verticalScrollBar();
    if (pBar->value() != pBar->maximum() || m_modelElements->GetElementCount() == 0)
        return;
    // The last row in the view lies under the last shown child of each element on its way; the
    // nearest of them with children not yet shown shows more.
    std::vector<size_t> vecWay;
    for (QModelIndex index = m_modelElements->IndexOf(0); index.isValid();) {
        vecWay.push_back(static_cast<size_t>(index.internalId()));
        const int nRows = m_modelElements->rowCount(index);
        index = nRows > 0 && m_treeElements->isExpanded(index) ? m_modelElements->index(nRows - 1, 0, index)
                                                                : QModelIndex();
    }
    for (auto it = vecWay.rbegin(); it != vecWay.rend(); ++it)
        if (m_modelElements->ShowMoreRows(*it))
            return;
}

void CViewerDlg::GoToElement(size_t nElement)
{
    m_modelElements->ShowRowsTo(nElement);
    std::vector<QModelIndex> vecWay;
    for (QModelIndex index = m_modelElements->parent(m_modelElements->IndexOf(nElement)); index.isValid();
         index = m_modelElements->parent(index))
        vecWay.push_back(index);
    for (auto it = vecWay.rbegin(); it != vecWay.rend(); ++it)
        m_treeElements->expand(*it);
    const QModelIndex index = m_modelElements->IndexOf(nElement);
    m_treeElements->setCurrentIndex(index);
    m_treeElements->scrollTo(index, QAbstractItemView::PositionAtCenter);
}

void CViewerDlg::ShowFindBar()
{
    m_barFind->show();
    m_editFind->setFocus();
    m_editFind->selectAll();
}

void CViewerDlg::HideFindBar()
{
    m_barFind->hide();
    m_staticFindResult->clear();
    m_treeElements->setFocus();
}

bool CViewerDlg::FindNext(bool bForward)
{
    const QString strTerm = m_editFind->text();
    if (strTerm.isEmpty() || m_modelElements->GetElementCount() == 0)
        return false;
    SFindOptions options;
    options.bNames = m_checkNames->isChecked();
    options.bAttributeNames = m_checkAttributeNames->isChecked();
    options.bAttributeValues = m_checkAttributeValues->isChecked();
    options.bTexts = m_checkTexts->isChecked();
    options.bMatchCase = m_checkMatchCase->isChecked();
    const CElementFinder finder(strTerm, options);
    size_t nStart = CurrentElement();
    if (nStart == SIZE_MAX)
        nStart = bForward ? m_modelElements->GetElementCount() - 1 : 0;  // so that the first looked at is the first or last

    const QString strStep = tr("Finding \"%1\"...").arg(strTerm);
    size_t nFound = SIZE_MAX;
    try {
        nFound = finder.Find(m_modelElements->GetElements(), nStart, bForward, [&](size_t nDone, size_t nTotal) {
            if (!m_pPrompts->ShowProgress(this, strStep, static_cast<int>(uint64_t(nDone) * 1000 / nTotal)))
                throw CTaskCancelled();
        });
    } catch (const CTaskCancelled&) {
        m_pPrompts->EndProgress();
        SetStatusText(m_staticFindResult, tr("The search was stopped."));
        return false;
    }
    m_pPrompts->EndProgress();
    if (nFound == SIZE_MAX) {
        SetStatusText(m_staticFindResult, tr("\"%1\" not found.").arg(strTerm));
        return false;
    }
    const bool bWrapped = bForward ? nFound <= nStart : nFound >= nStart;
    SetStatusText(m_staticFindResult,
                  !bWrapped ? QString() : bForward ? tr("Went on from the top.") : tr("Went on from the bottom."));
    GoToElement(nFound);
    return true;
}

void CViewerDlg::ExpandAll()
{
    if (m_modelElements->GetElementCount() == 0)
        return;
    // Elements are expanded while the root is collapsed, which only records them, and the root last,
    // with the whole tree laid out in one pass: expanding shown items one by one would move the rows
    // below each of them every time.
    const QString strStep = tr("Expanding the elements...");
    const size_t nCurrent = CurrentElement();
    m_treeElements->collapse(m_modelElements->IndexOf(0));
    m_modelElements->ShowAllRows();
    const size_t nTotal = m_modelElements->GetElementCount();
    for (size_t n = 1; n < nTotal; ++n) {
        if (n % 65536 == 0 &&
            !m_pPrompts->ShowProgress(this, strStep, static_cast<int>(uint64_t(n) * 1000 / nTotal)))
            break;  // what is expanded so far stays so
        if (m_modelElements->GetChildCount(n) > 0)
            m_treeElements->expand(m_modelElements->IndexOf(n));
    }
    m_pPrompts->EndProgress();
    static_cast<CElementTree*>(m_treeElements)->ExpandInOnePass(m_modelElements->IndexOf(0));
    if (nCurrent != SIZE_MAX)
        m_treeElements->scrollTo(m_modelElements->IndexOf(nCurrent));
}

void CViewerDlg::CollapseAll()
{
    m_treeElements->collapseAll();
    if (m_modelElements->GetElementCount() != 0) {
        // The current element may now be hidden; its root takes its place.
        m_treeElements->setCurrentIndex(m_modelElements->IndexOf(0));
    }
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

void CViewerDlg::ShowSystemMenu(const QPoint& ptGlobal, bool bAboutActive)
{
    std::unique_ptr<QMenu> pMenu(CreateSystemMenu());
    if (bAboutActive) {
        // Once it shows, so that Enter opens the About box.
        QMenu* pShown = pMenu.get();
        QTimer::singleShot(0, pShown, [pShown] { pShown->setActiveAction(pShown->actions().constLast()); });
    }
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

void CViewerDlg::keyPressEvent(QKeyEvent* pEvent)
{
    switch (pEvent->key()) {
    case Qt::Key_Escape:
        // Esc closes what is on top of the window (a menu, a box, the find bar), never the window.
        if (m_barFind->isVisible())
            HideFindBar();
        pEvent->accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // No default button: Enter acts only where it has a meaning of its own.
        pEvent->accept();
        return;
    default:
        QDialog::keyPressEvent(pEvent);
    }
}

void CViewerDlg::dragEnterEvent(QDragEnterEvent* pEvent)
{
    const QList<QUrl> listUrls = pEvent->mimeData()->urls();
    if (!listUrls.isEmpty() && listUrls.constFirst().isLocalFile())
        pEvent->acceptProposedAction();
}

void CViewerDlg::dropEvent(QDropEvent* pEvent)
{
    const QList<QUrl> listUrls = pEvent->mimeData()->urls();
    if (listUrls.isEmpty() || !listUrls.constFirst().isLocalFile())
        return;
    pEvent->acceptProposedAction();
    // Once the drop is over, so that the Read's boxes do not run inside it.
    const QString strPath = listUrls.constFirst().toLocalFile();
    QTimer::singleShot(0, this, [this, strPath] { ReadFile(strPath); });
}

bool CViewerDlg::eventFilter(QObject* pWatched, QEvent* pEvent)
{
    if (pWatched == m_treeElements->viewport() && pEvent->type() == QEvent::MouseButtonRelease) {
        const auto* pMouse = static_cast<QMouseEvent*>(pEvent);
        if (pMouse->button() == Qt::LeftButton)
            OnClickTree(pMouse->position().toPoint());
    } else if (pWatched == m_editFind && pEvent->type() == QEvent::KeyPress) {
        const auto* pKey = static_cast<QKeyEvent*>(pEvent);
        if ((pKey->key() == Qt::Key_Return || pKey->key() == Qt::Key_Enter) &&
            (pKey->modifiers() & Qt::ShiftModifier)) {
            FindNext(false);
            return true;
        }
    }
    return QDialog::eventFilter(pWatched, pEvent);
}
