#pragma once

#include "element_model.h"
#include "model/xml.h"

#include <QDialog>
#include <QIcon>

#include <memory>
#include <string>
#include <vector>

class CAttributeGrid;
class CLargeTextView;
class IViewerPrompts;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTreeView;

// Element texts longer than this many bytes are shown read-only, in a view made for long texts.
constexpr size_t g_nLargeText = size_t(1) << 20;

// The main window: a tag box, the Read button, the element tree, the attribute grid and the
// element text. It owns the loaded document for its whole life.
class CViewerDlg : public QDialog {
    Q_OBJECT

public:
    // The system commands the window menu sends.
    enum : unsigned {
        IDM_ABOUTBOX = 0x0010,
        SC_MINIMIZE = 0xF020,
        SC_CLOSE = 0xF060,
    };

    // pPrompts answers the file dialog and shows the message boxes; null means the real dialogs.
    explicit CViewerDlg(QWidget* pParent = nullptr, std::shared_ptr<IViewerPrompts> pPrompts = nullptr);
    ~CViewerDlg() override;

    // Loads a chosen file from the typed tag, writes "Test1.xml" and fills the tree.
    void OnRead();
    // Shows the attributes and text of the element under ptViewport, a point in the tree's viewport.
    void OnClickTree(const QPoint& ptViewport);
    // Handles a window-menu command: the About box, or the window's default handling.
    void OnSysCommand(unsigned nID);
    // The window menu with its About entry, owned by the caller.
    QMenu* CreateSystemMenu();

    // Copies the three strings to their controls, or with bSaveAndValidate the controls to the strings.
    void UpdateData(bool bSaveAndValidate);

    // The loaded document and the elements in tree order, for the views and tests.
    CXML& GetRoot() { return m_xmlRoot; }
    const std::vector<CXML*>& GetElements() const { return m_arrElements; }
    QTreeView* GetTree() const { return m_treeElements; }
    CAttributeGrid* GetGrid() const { return m_gridAttributes; }

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;
    void contextMenuEvent(QContextMenuEvent* pEvent) override;

private:
    void OnInitDialog();
    // Empties the tree, the element array and the document.
    void ClearDocument();
    void FillTree(CXML* pElement, const CElementModel::FProgress& fnProgress = {}, size_t nElements = 0);
    void ShowSystemMenu(const QPoint& ptGlobal);

    QTreeView* m_treeElements = nullptr;
    std::string m_strFile;
    std::string m_strTag;
    std::string m_strElementText;
    CAttributeGrid* m_gridAttributes = nullptr;
    CXML m_xmlRoot;
    std::vector<CXML*> m_arrElements;
    QIcon m_hIcon;

    std::shared_ptr<IViewerPrompts> m_pPrompts;
    CElementModel* m_modelElements = nullptr;
    QPushButton* m_btnOK = nullptr;
    QPushButton* m_btnRead = nullptr;
    QLabel* m_staticFile = nullptr;
    QLineEdit* m_editTag = nullptr;
    QPlainTextEdit* m_editElementText = nullptr;
    CLargeTextView* m_viewLargeText = nullptr;  // in the text box's place for a text over g_nLargeText bytes
};
