#pragma once

#include "element_model.h"
#include "model/xml.h"
#include "old_outputs.h"
#include "tree_release.h"

#include <QDialog>
#include <QIcon>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CAttributeGrid;
class CDocumentOutput;
class CInputFile;
class CLargeTextView;
class IViewerPrompts;
class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QToolButton;
class QTreeView;
struct IWarningSink;
struct SPlace;

// Element texts longer than this many bytes are shown read-only, in a view made for long texts.
constexpr size_t g_nLargeText = size_t(1) << 20;

// The main window: a tag box, the Read button, the element tree, the attribute grid, the element
// text, a find bar and a status line. It owns the loaded document for its whole life.
class CViewerDlg : public QDialog {
    Q_OBJECT

public:
    // The system commands the window menu sends.
    enum : unsigned {
        IDM_ABOUTBOX = 0x0010,
        SC_MINIMIZE = 0xF020,
        SC_CLOSE = 0xF060,
    };
    // The most files the Read button's menu offers.
    static constexpr int s_nRecentFiles = 10;

    // pPrompts answers the file dialog and shows the message boxes; null means the real dialogs.
    explicit CViewerDlg(QWidget* pParent = nullptr, std::shared_ptr<IViewerPrompts> pPrompts = nullptr);
    ~CViewerDlg() override;

    // Asks for a file and reads it from the typed tag: writes "Test1.xml" and fills the tree. A
    // cancelled choice changes nothing.
    void OnRead();
    // Reads strPath from the typed tag, as OnRead does once the file is chosen.
    void ReadFile(const QString& strPath);
    // Reads the file of the last Read again, from the typed tag.
    void Reread();
    // Puts strTag in the tag box.
    void SetTag(const QString& strTag);
    // Shows the attributes and text of the element under ptViewport, a point in the tree's viewport.
    void OnClickTree(const QPoint& ptViewport);
    // Handles a window-menu command: the About box, or the window's default handling.
    void OnSysCommand(unsigned nID);
    // The window menu with its About entry, owned by the caller.
    QMenu* CreateSystemMenu();

    // Opens the find bar with the focus in its term.
    void ShowFindBar();
    // Selects and shows the next element (or the one before) that holds the find bar's term, wrapping
    // round; false when none does or the search was stopped.
    bool FindNext(bool bForward = true);
    // Expands every element, with progress that can stop it; or collapses them all.
    void ExpandAll();
    void CollapseAll();

    // Copies the three strings to their controls, or with bSaveAndValidate the controls to the strings.
    void UpdateData(bool bSaveAndValidate);

    // The text of a reader's warning as its box shows it: the warning, and beneath it where it was met.
    static QString WarningText(std::string_view strText, const SPlace& place, const QString& strFile);

    // The loaded document and the elements in tree order, for the views and tests.
    CXML& GetRoot() { return m_xmlRoot; }
    const CElementList& GetElements() const { return m_modelElements->GetElements(); }
    const CElementModel& GetModel() const { return *m_modelElements; }
    CElementModel& GetModel() { return *m_modelElements; }
    QTreeView* GetTree() const { return m_treeElements; }
    CAttributeGrid* GetGrid() const { return m_gridAttributes; }
    // The files of the last Reads, the latest first.
    const QStringList& GetRecentFiles() const { return m_listRecent; }
    // The tree's context menu for the current element, owned by the caller.
    QMenu* CreateTreeMenu();
    // The grid's context menu for its current row, owned by the caller.
    QMenu* CreateGridMenu();

    void done(int nResult) override;

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;
    void contextMenuEvent(QContextMenuEvent* pEvent) override;
    void keyPressEvent(QKeyEvent* pEvent) override;
    void dragEnterEvent(QDragEnterEvent* pEvent) override;
    void dropEvent(QDropEvent* pEvent) override;

private:
    void OnInitDialog();
    void CreateActions();
    void RestoreSettings();
    void SaveSettings() const;
    struct SRead;
    // Reads strChosen from m_strTag, the controls' strings already taken: the read, the writing of
    // Test1.xml and the showing of the tree, each a step of its own.
    void ReadChosen(const QString& strChosen);
    // Reads the file into the root, handing its children to output (if any) as they are complete;
    // false when the Read ended there (the output gone, what went wrong shown, the tree empty).
    bool ReadStep(SRead& read, CInputFile& input, std::optional<CDocumentOutput>& output, IWarningSink& warnings,
                  int32_t& nFound);
    // Writes what is left of Test1.xml, fills the tree and puts Test1.xml in place; false when the
    // Read ended there.
    bool WriteAndShowStep(SRead& read, std::optional<CDocumentOutput>& output);
    // The file label, the status line and the box for an output that failed, once a Read is over.
    void ShowSummary(const SRead& read, int32_t nFound, size_t nWarnings);
    // Empties the tree, the element array and the document.
    void ClearDocument();
    void FillTree(CXML* pElement, const CElementModel::FProgress& fnProgress = {}, size_t nElements = 0,
                  const std::vector<SChildMark>* pMarks = nullptr);
    // Shows the element at nElement in the grid and the text box, and its path; SIZE_MAX empties them.
    void ShowElement(size_t nElement);
    // The element array's index of the tree's current item, or SIZE_MAX.
    size_t CurrentElement() const;
    // With the tree scrolled to its end, shows more rows there if an element holds back some children.
    void ShowMoreAtEnd();
    // Expands the way to the element at nElement, makes it current and scrolls it into sight.
    void GoToElement(size_t nElement);
    void AddRecentFile(const QString& strPath);
    void FillRecentMenu();
    void ShowSystemMenu(const QPoint& ptGlobal, bool bAboutActive = false);
    void HideFindBar();
    void CopyToClipboard(const QString& strText);

    QTreeView* m_treeElements = nullptr;
    std::string m_strFile;
    std::string m_strTag;
    std::string m_strElementText;
    CAttributeGrid* m_gridAttributes = nullptr;
    CXML m_xmlRoot;
    CTreeRelease m_release;  // frees the documents read before
    COldOutputs m_oldOutputs;  // frees the outputs replaced before
    QIcon m_hIcon;

    std::shared_ptr<IViewerPrompts> m_pPrompts;
    CElementModel* m_modelElements = nullptr;
    QPushButton* m_btnOK = nullptr;
    QPushButton* m_btnRead = nullptr;
    QToolButton* m_btnRecent = nullptr;
    QMenu* m_menuRecent = nullptr;
    QLabel* m_staticFile = nullptr;
    QLineEdit* m_editTag = nullptr;
    QPlainTextEdit* m_editElementText = nullptr;
    CLargeTextView* m_viewLargeText = nullptr;  // in the text box's place for a text over g_nLargeText bytes
    QSplitter* m_splitMain = nullptr;           // the tree | the grid over the text
    QSplitter* m_splitRight = nullptr;          // the grid | the text

    QWidget* m_barFind = nullptr;
    QLineEdit* m_editFind = nullptr;
    QCheckBox* m_checkNames = nullptr;
    QCheckBox* m_checkAttributeNames = nullptr;
    QCheckBox* m_checkAttributeValues = nullptr;
    QCheckBox* m_checkTexts = nullptr;
    QCheckBox* m_checkMatchCase = nullptr;
    QLabel* m_staticFindResult = nullptr;

    QLabel* m_staticSummary = nullptr;  // what the last Read did
    QLabel* m_staticPath = nullptr;     // where the current element sits

    QAction* m_actCopyPath = nullptr;
    QAction* m_actCopyText = nullptr;
    QAction* m_actCopyXml = nullptr;
    QAction* m_actExpandAll = nullptr;
    QAction* m_actCollapseAll = nullptr;
    QAction* m_actCopyValue = nullptr;
    QAction* m_actCopyName = nullptr;

    QString m_strReadPath;      // the file of the last Read that got as far as reading
    QStringList m_listRecent;
    size_t m_nShown = SIZE_MAX;  // the element the grid and the text box show
};
