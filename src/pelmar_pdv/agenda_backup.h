// The company's backup schedule run by itself while the program is open: a timer of the main
// loop looks at the active company's schedule shortly after start (so a slot missed while the
// program was closed runs then) and every minute after. The look and the copy run on a thread of
// their own, one run at a time, so the counter keeps answering while a copy is made. What the
// run decides (due or not, the claim, the history row, the alert) is the backup service's.
#pragma once

#include <atomic>
#include <thread>

namespace pelmar::pdv {

class AgendaBackup {
public:
    // On the thread of the default main context, before or while its loop runs.
    AgendaBackup();
    // No new look; a copy under way is waited for.
    ~AgendaBackup();
    AgendaBackup(const AgendaBackup&) = delete;
    AgendaBackup& operator=(const AgendaBackup&) = delete;

private:
    static int tique(void* dados);
    void olhar();

    unsigned fonte_ = 0;
    bool primeira_ = true;
    std::atomic<bool> rodando_{false};
    std::thread linha_;
};

}  // namespace pelmar::pdv
