// Times the viewer's Read of FILE (from the chosen file to the tree shown), N times in a row (the
// first, the second and the last are told), then, after the last, expanding the root,
// clicking an item, clicking the element with the longest text, finding a term of the last child of
// the root but one (a records file's last record) and a term found nowhere, from the root, and
// expanding and collapsing all. Prints one line of figures:
//   quillmark-viewer-bench [--reads N] [--reads-only [--back-to-back]] FILE [TAG]
// With --reads-only it does the Reads alone and tells, a line each, the Read's time, its page
// faults, the peak so far and how far the elements (and their first attributes, and their texts
// kept outside them) lie from document order in memory; then, a line
// each, the Read's time by step (as its progress tells them: before the first report, reading,
// writing, showing the elements, after the last report), the faults and processor time of each
// step, and the threads that took the most processor time during the Read. With --back-to-back as
// well, it leaves out how far the elements lie, whose walk through the tree would give the viewer
// a pause between Reads, so that each Read starts as soon as the last has ended.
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

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>

namespace {

long MinorFaults();
double ProcessSeconds();

// Where a Read stands at one moment: the wall clock, the process's faults and processor time.
struct SMoment {
    double dWall = 0;
    long nFaults = 0;
    double dCpu = 0;
};

// Picks FILE at once and waves every warning through, so only the viewer's own work is timed. Notes
// when each step of the progress was first and last told, so a Read's time can be split by step.
class CBenchPrompts : public IViewerPrompts {
public:
    explicit CBenchPrompts(QString strFile) : m_strFile(std::move(strFile)) { m_clock.start(); }
    QString ChooseFile(QWidget*) override { return m_strFile; }
    bool ShowWarning(QWidget*, const QString&) override { return false; }
    void ShowError(QWidget*, const QString& strText) override { std::fprintf(stderr, "%s\n", qPrintable(strText)); }
    bool ShowProgress(QWidget*, const QString& strStep, int) override
    {
        if (m_vecSteps.empty() || m_vecSteps.back().strStep != strStep)
            m_vecSteps.push_back({strStep, Now(), {}});
        m_vecSteps.back().last = Now();
        return true;
    }
    void EndProgress() override {}

    struct SStep {
        QString strStep;
        SMoment first;
        SMoment last;
    };
    SMoment Now() const { return {static_cast<double>(m_clock.nsecsElapsed()) / 1e9, MinorFaults(), ProcessSeconds()}; }
    std::vector<SStep>& Steps() { return m_vecSteps; }

private:
    QString m_strFile;
    QElapsedTimer m_clock;
    std::vector<SStep> m_vecSteps;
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

double ProcessSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Each thread of the process, by its id: processor seconds and minor faults so far.
struct SThreadUse {
    double dCpu = 0;
    long nFaults = 0;
};
std::map<int, SThreadUse> ThreadUse()
{
    std::map<int, SThreadUse> mapUse;
    const double dTick = static_cast<double>(sysconf(_SC_CLK_TCK));
    DIR* pDir = opendir("/proc/self/task");
    if (!pDir)
        return mapUse;
    while (const dirent* pEntry = readdir(pDir)) {
        if (pEntry->d_name[0] == '.')
            continue;
        char szPath[320];
        std::snprintf(szPath, sizeof szPath, "/proc/self/task/%s/stat", pEntry->d_name);
        std::FILE* pFile = std::fopen(szPath, "r");
        if (!pFile)
            continue;
        char szLine[1024];
        const size_t nRead = std::fread(szLine, 1, sizeof szLine - 1, pFile);
        std::fclose(pFile);
        szLine[nRead] = 0;
        // The fields after the name, which ends at the last ')': state is field 3.
        const char* pAfter = std::strrchr(szLine, ')');
        if (!pAfter)
            continue;
        long nMinor = 0;
        unsigned long nUser = 0;
        unsigned long nSystem = 0;
        if (std::sscanf(pAfter + 2, "%*c %*d %*d %*d %*d %*d %*u %ld %*u %*u %*u %lu %lu", &nMinor, &nUser, &nSystem) != 3)
            continue;
        mapUse[std::atoi(pEntry->d_name)] = {static_cast<double>(nUser + nSystem) / dTick, nMinor};
    }
    closedir(pDir);
    return mapUse;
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

// Tells Read n's time and faults, the peak so far, and how far the elements lie from document order
// in memory.
void PrintLayout(CViewerDlg& dlg, int n, double dMs, long nFaults)
{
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
    // The same for the first attributes of elements that have one, one after another, and
    // for texts kept outside their elements (longer than 15 bytes).
    size_t nAttributes = 0;
    size_t nAttributesFar = 0;
    const CAttribute* pLastAttribute = nullptr;
    size_t nTexts = 0;
    size_t nTextsFar = 0;
    const char* pLastText = nullptr;
    for (const CXML* pElement : vecElements) {
        const std::string_view strText = pElement->GetTextView();
        if (strText.size() > 15) {
            if (pLastText) {
                const intptr_t nApart = strText.data() - pLastText;
                nTextsFar += nApart > 65536 || nApart < -65536;
            }
            ++nTexts;
            pLastText = strText.data();
        }
        const CAttribute* pAttribute = pElement->FirstAttribute();
        if (!pAttribute)
            continue;
        if (pLastAttribute) {
            const intptr_t nApart = reinterpret_cast<intptr_t>(pAttribute) - reinterpret_cast<intptr_t>(pLastAttribute);
            nAttributesFar += nApart > 65536 || nApart < -65536;
        }
        ++nAttributes;
        pLastAttribute = pAttribute;
    }
    const double dCount = static_cast<double>(std::max<size_t>(1, vecElements.size()));
    std::printf("read=%d read_s=%.3f minor_faults=%ld peak_kib=%ld near=%.4f far=%.5f attributes_far=%.5f "
                "texts_far=%.5f\n",
                n, dMs / 1000, nFaults, PeakKib(), static_cast<double>(nNear) / dCount,
                static_cast<double>(nFar) / dCount,
                static_cast<double>(nAttributesFar) / static_cast<double>(std::max<size_t>(1, nAttributes)),
                static_cast<double>(nTextsFar) / static_cast<double>(std::max<size_t>(1, nTexts)));
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The files read here are no business of the person's own list of recent files.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QDir::tempPath() + "/quillmark-viewer-bench");
    int nReads = 1;
    bool bReadsOnly = false;
    bool bBackToBack = false;
    std::vector<const char*> vecArgs;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--reads") == 0 && i + 1 < argc)
            nReads = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--reads-only") == 0)
            bReadsOnly = true;
        else if (std::strcmp(argv[i], "--back-to-back") == 0)
            bBackToBack = true;
        else
            vecArgs.push_back(argv[i]);
    }
    if (vecArgs.empty()) {
        std::fprintf(stderr, "usage: quillmark-viewer-bench [--reads N] [--reads-only [--back-to-back]] FILE [TAG]\n");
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
            pPrompts->Steps().clear();
            const std::map<int, SThreadUse> mapBefore = ThreadUse();
            const SMoment start = pPrompts->Now();
            const double dMs = Time([&] { dlg.OnRead(); });
            const SMoment end = pPrompts->Now();
            const std::map<int, SThreadUse> mapAfter = ThreadUse();
            if (bBackToBack) {
                std::printf("read=%d read_s=%.3f minor_faults=%ld peak_kib=%ld\n", n, dMs / 1000,
                            MinorFaults() - nFaults, PeakKib());
            } else {
                PrintLayout(dlg, n, dMs, MinorFaults() - nFaults);
            }
            // The steps: each from its first report to the next step's first, the last to its
            // last report, then what follows it.
            std::printf("  steps:");
            SMoment from = start;
            auto Print = [&](const char* pszName, const SMoment& to) {
                std::printf(" %s=%.3fs/%ldf/%.2fcpu", pszName, to.dWall - from.dWall, to.nFaults - from.nFaults,
                            to.dCpu - from.dCpu);
                from = to;
            };
            const std::vector<CBenchPrompts::SStep>& vecSteps = pPrompts->Steps();
            Print("before", vecSteps.empty() ? end : vecSteps.front().first);
            for (size_t i = 0; i < vecSteps.size(); ++i) {
                const QString strStep = vecSteps[i].strStep;
                const char* pszName = strStep.startsWith(QStringLiteral("Reading"))   ? "read"
                                      : strStep.startsWith(QStringLiteral("Writing")) ? "write"
                                      : strStep.startsWith(QStringLiteral("Showing")) ? "show"
                                                                                      : "other";
                Print(pszName, i + 1 < vecSteps.size() ? vecSteps[i + 1].first : vecSteps[i].last);
            }
            Print("after", end);
            std::printf("\n  threads (cpu s/faults):");
            std::vector<std::pair<double, std::pair<int, long>>> vecThreads;
            for (const auto& [nTid, use] : mapAfter) {
                const auto it = mapBefore.find(nTid);
                const SThreadUse before = it == mapBefore.end() ? SThreadUse{} : it->second;
                vecThreads.push_back({use.dCpu - before.dCpu, {nTid, use.nFaults - before.nFaults}});
            }
            std::sort(vecThreads.rbegin(), vecThreads.rend());
            for (size_t i = 0; i < vecThreads.size() && vecThreads[i].first > 0.005; ++i)
                std::printf(" %s%d=%.2f/%ld", vecThreads[i].second.first == getpid() ? "main:" : "",
                            vecThreads[i].second.first, vecThreads[i].first, vecThreads[i].second.second);
            std::printf(" (%zu threads)\n", mapAfter.size());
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
