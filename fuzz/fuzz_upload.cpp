// The upload's planner on any file, both ways: it must never read past the
// file, and what it plans must be the file's bytes by its own rules.
#include "upload/UploadPlan.h"
#include "upload/UploadRun.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    for (bool raw : { false, true }) {
        const kivo::upload::Plan p = kivo::upload::plan(data, size, raw);
        size_t total = 0;
        for (const auto &line : p.lines)
            total += line.size();
        if (total != p.bytes)
            std::abort();
        if (raw && p.error.empty() && total != size)
            std::abort();
        if (!p.error.empty() && p.error.find("Zeile ") == std::string::npos && p.error.find("Die Datei") != 0
            && p.error.find("Der Endesatz") != 0)
            std::abort(); // every refusal says where or what
        if (p.info.kind != kivo::upload::Kind::Text && p.info.hasAddresses && p.info.lowAddress > p.info.highAddress)
            std::abort();
        (void)kivo::upload::describe(p.info);
        if (!p.error.empty() || p.lines.empty())
            continue;
        // A run that gets every line's echo back at once finishes clean.
        kivo::upload::Settings s;
        s.checkEcho = true;
        s.raw = raw;
        kivo::upload::Run run(p, s);
        double now = 0;
        size_t line = 0;
        size_t lineEnds = p.lines[0].size(); // bytes sent once the current line is out
        while (!run.finished() && now < 1e9) {
            const auto n = run.next(now);
            if (n.step == kivo::upload::Run::Step::Send) {
                run.sent(now);
                now += 1;
                if (run.bytesSent() == lineEnds) {
                    const auto &l = p.lines[line++];
                    run.received(l.data(), l.size(), now);
                    if (line < p.lines.size())
                        lineEnds += p.lines[line].size();
                }
            } else if (n.step == kivo::upload::Run::Step::Wait)
                now = n.until;
        }
        if (run.failed() || run.bytesSent() != p.bytes)
            std::abort();
    }
    return 0;
}
