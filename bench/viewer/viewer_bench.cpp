// Times the viewer's Read of FILE (from the chosen file to the tree shown), N times in a row (the
// first, the second and the last are told), then, after the last, expanding the root,
// clicking an item, clicking the element with the longest text, finding a term of the last child of
// the root but one (a records file's last record) and a term found nowhere, from the root, and
// expanding and collapsing all. Prints one line of figures:
//   quillmark-viewer-bench [--reads N] [--reads-only] FILE [TAG]
// With --reads-only it does the Reads alone and tells, a line each, the Read's time, its page
// faults, the peak so far and how far the elements lie from document order in memory.
// Run it with QT_QPA_PLATFORM=offscreen, or on a display.

#include "viewer_dlg.h"
#include "viewer_prompts.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QLineEdit>
#include <QSettings>
#include <QPlainTextEdit>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>

namespace {

// Picks FILE at once and waves every warning through, so only the viewer's own work is timed.
class CBenchPrompts : public IViewerPrompts {
public:
    explicit CBenchPrompts(QString strFile) : m_strFile(std::move(strFile)) {}
    QString ChooseFile(QWidget*) override { return m_strFile; }
    bool ShowWarning(QWidget*, const QString&) override { return false; }
    void ShowError(QWidget*, const QString& strText) override { std::fprintf(stderr, "%s\n", qPrintable(strText)); }
    bool ShowProgress(QWidget*, const QString&, int) override { return true; }
    void EndProgress() override {}

private:
    QString m_strFile;
};

long PeakKib()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

long MinorFaults()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Milliseconds for fnAct and the painting it causes.
template <class F>
double Time(F fnAct)
{
    QElapsedTimer timer;
    timer.start();
    fnAct();
    QApplication::processEvents();
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// A left click on the row of index, as the dialog receives it.
void Click(CViewerDlg& dlg, const QModelIndex& index)
{
    const QRect rect = dlg.GetTree()->visualRect(index);
    dlg.OnClickTree(rect.center());
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The files read here are no business of the person's own list of recent files.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QDir::tempPath() + "/quillmark-viewer-bench");
    int nReads = 1;
    bool bReadsOnly = false;
    std::vector<const char*> vecArgs;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--reads") == 0 && i + 1 < argc)
            nReads = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--reads-only") == 0)
            bReadsOnly = true;
        else
            vecArgs.push_back(argv[i]);
    }
    if (vecArgs.empty()) {
        std::fprintf(stderr, "usage: quillmark-viewer-bench [--reads N] [--reads-only] FILE [TAG]\n");
        return 2;
    }
    auto pPrompts = std::make_shared<CBenchPrompts>(QString::fromLocal8Bit(vecArgs[0]));
    CViewerDlg dlg(nullptr, pPrompts);
    dlg.show();
    QApplication::processEvents();
    if (vecArgs.size() > 1)
        dlg.findChild<QLineEdit*>(QStringLiteral("Tag"))->setText(QString::fromLocal8Bit(vecArgs[1]));
    const long nPeakBefore = PeakKib();
    if (bReadsOnly) {
        for (int n = 1; n <= nReads; ++n) {
            const long nFaults = MinorFaults();
            const double dMs = Time([&] { dlg.OnRead(); });
            // How far the elements lie from document order in memory: the share of neighbours in
            // document order within 512 bytes of each other, and more than 64 KiB apart.
            const CElementList& vecElements = dlg.GetElements();
            size_t nNear = 0;
            size_t nFar = 0;
            for (size_t i = 1; i < vecElements.size(); ++i) {
                const intptr_t nApart = reinterpret_cast<intptr_t>(vecElements[i]) - reinterpret_cast<intptr_t>(vecElements[i - 1]);
                nNear += nApart > -512 && nApart < 512;
                nFar += nApart > 65536 || nApart < -65536;
            }
            const double dCount = static_cast<double>(std::max<size_t>(1, vecElements.size()));
            std::printf("read=%d read_s=%.3f minor_faults=%ld peak_kib=%ld near=%.4f far=%.5f\n", n, dMs / 1000,
                        MinorFaults() - nFaults, PeakKib(), static_cast<double>(nNear) / dCount,
                        static_cast<double>(nFar) / dCount);
            std::fflush(stdout);
        }
        return 0;
    }

    const double dRead = Time([&] { dlg.OnRead(); });
    const long nPeakRead = PeakKib();
    double dRead2 = dRead;
    double dReadLast = dRead;
    for (int n = 2; n <= nReads; ++n) {
        dReadLast = Time([&] { dlg.OnRead(); });
        if (n == 2)
            dRead2 = dReadLast;
    }
    const double dTreeBytes = dlg.GetModel().GetElementCount()
                                  ? static_cast<double>(dlg.GetModel().GetMemoryBytes()) /
                                        static_cast<double>(dlg.GetModel().GetElementCount())
                                  : 0;
    const long nPeakReads = PeakKib();
    const size_t nElements = dlg.GetElements().size();
    QTreeView* pTree = dlg.GetTree();
    const QModelIndex root = pTree->model()->index(0, 0);
    const double dExpand = Time([&] { pTree->expand(root); });
    const QModelIndex item = pTree->model()->index(0, 0, root);
    const double dClick = Time([&] { Click(dlg, item.isValid() ? item : root); });

    // The element with the longest text, shown from the tree.
    size_t nLongest = 0;
    for (size_t i = 1; i < nElements; ++i)
        if (dlg.GetElements()[i]->GetTextView().size() > dlg.GetElements()[nLongest]->GetTextView().size())
            nLongest = i;
    double dLongClick = 0;
    size_t nLongText = 0;
    if (nElements > 0) {
        // Walk up to the root, then expand down to it.
        std::vector<CXML*> vecPath;
        for (CXML* p = dlg.GetElements()[nLongest]; p; p = p->GetParent())
            vecPath.insert(vecPath.begin(), p);
        dlg.GetModel().ShowRowsTo(nLongest);
        QModelIndex index = root;
        for (size_t n = 1; n < vecPath.size(); ++n) {
            pTree->expand(index);
            int nRow = 0;
            for (const CXML* p = vecPath[n - 1]->FirstChild(); p && p != vecPath[n]; p = p->NextSibling())
                ++nRow;
            index = pTree->model()->index(nRow, 0, index);
        }
        pTree->scrollTo(index);
        QApplication::processEvents();
        nLongText = dlg.GetElements()[nLongest]->GetTextView().size();
        dLongClick = Time([&] { Click(dlg, index); });
    }
    // Finds from the root: a term of the last child but one (in a records file, the last record's
    // id, its first attribute in name order) or its name, and a term found nowhere.
    double dFindLast = 0;
    double dFindMissing = 0;
    bool bFoundLast = false;
    auto* pFind = dlg.findChild<QLineEdit*>(QStringLiteral("FindText"));
    CXML& xmlRoot = dlg.GetRoot();
    if (xmlRoot.GetChildCount() >= 2) {
        CXML* pLast = nullptr;
        CXML* pBeforeLast = nullptr;
        for (CXML* p = xmlRoot.FirstChild(); p; p = p->NextSibling()) {
            pBeforeLast = pLast;
            pLast = p;
        }
        const CAttribute* pAttribute = pBeforeLast->FirstAttribute();
        const std::string strTerm = pAttribute ? pAttribute->GetValue() : std::string(pBeforeLast->GetNameView());
        pTree->setCurrentIndex(root);
        pFind->setText(QString::fromStdString(strTerm));
        dFindLast = Time([&] { bFoundLast = dlg.FindNext(); });
        pTree->setCurrentIndex(root);
        pFind->setText(QStringLiteral("no such term anywhere"));
        dFindMissing = Time([&] { dlg.FindNext(); });
    }
    const double dExpandAll = Time([&] { dlg.ExpandAll(); });
    const double dCollapseAll = Time([&] { dlg.CollapseAll(); });

    // The next Read converts the text box back as well.
    const double dReread = Time([&] { dlg.OnRead(); });

    std::printf("read_s=%.3f read2_s=%.3f read_last_s=%.3f reads=%d peak_before_kib=%ld peak_kib=%ld "
                "peak_reads_kib=%ld elements=%zu tree_bytes=%.2f expand_ms=%.2f click_ms=%.2f "
                "longest_text=%zu long_click_ms=%.1f find_last_ms=%.1f found=%d find_missing_ms=%.1f "
                "expand_all_ms=%.1f collapse_all_ms=%.1f reread_s=%.3f final_peak_kib=%ld\n",
                dRead / 1000, dRead2 / 1000, dReadLast / 1000, nReads, nPeakBefore, nPeakRead, nPeakReads, nElements,
                dTreeBytes, dExpand, dClick, nLongText, dLongClick, dFindLast, bFoundLast ? 1 : 0, dFindMissing,
                dExpandAll, dCollapseAll, dReread / 1000, PeakKib());
    return 0;
}
