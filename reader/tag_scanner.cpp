#include "reader/tag_scanner.h"

CTagScanner::EStop CTagScanner::ScanGeneral(const char* p, const char* pEnd, const char** ppAt)
{
    while (p < pEnd) {
        const std::string_view strSteering = Steering();
        const char* q = p;
        if (!strSteering.empty()) {
            const char* pStop = pEnd;
            q = codepage::FindFirstOf(p, pEnd, strSteering, &pStop);
            if (q != p)
                m_nRun = 0;  // other characters came between
            if (!q) {
                *ppAt = pStop;
                return EStop::More;
            }
        } else if (codepage::IsDoubleByte() && codepage::IsLeadByte(static_cast<unsigned char>(*q))) {
            if (q + 1 == pEnd) {
                *ppAt = q;
                return EStop::More;
            }
            p = q + 2;  // a character of two bytes: markup of none
            Step(' ');
            continue;
        }
        p = q + 1;
        const EStop nStop = Step(*q);
        if (nStop != EStop::More) {
            *ppAt = nStop == EStop::End ? p : q;
            return nStop;
        }
    }
    *ppAt = pEnd;
    return EStop::More;
}
