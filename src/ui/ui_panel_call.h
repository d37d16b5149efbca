#pragma once
// The panel call path: a window hands an instrument call to the bundle's own
// worker and gets the outcome back on the GUI thread, so the GUI thread never
// waits for an instrument.  Calls of one bundle run in submission order; the
// outcome of each is delivered in that order too.  When the window that
// asked is gone by then, the outcome is dropped.
//
//   ui_panel_call::run(mngr, this,
//       [drv](mngr_t*) { return drv->set_output(ch, on); },   // worker thread
//       [this](std::uint32_t st) { ... });                       // GUI thread

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <type_traits>
#include <utility>

class mngr_t;

namespace ui_panel_call {

namespace detail {
// Queues `fn` to the GUI thread unless the application is gone; safe from any
// thread.
void deliver(std::function<void()> fn);
// False when the bundle's worker is stopped (the call is dropped).
bool post(mngr_t* mngr, std::function<void()> task);
}  // namespace detail

// `work(mngr)` on the instrument's worker, then `done(result)` on the GUI
// thread while `guard` lives.  A void `work` gives a `done()` without
// arguments.  Returns false when the bundle no longer takes calls.
template <class Work, class Done>
bool run(mngr_t* mngr, QObject* guard, Work work, Done done)
{
    using result_t = std::invoke_result_t<Work, mngr_t*>;
    QPointer<QObject> g(guard);
    return detail::post(mngr, [mngr, g, work = std::move(work), done = std::move(done)]() mutable {
        if constexpr (std::is_void_v<result_t>) {
            work(mngr);
            detail::deliver([g, done]() mutable {
                if (!g.isNull())
                    done();
            });
        } else {
            result_t result = work(mngr);
            detail::deliver([g, done, result = std::move(result)]() mutable {
                if (!g.isNull())
                    done(std::move(result));
            });
        }
    });
}

// Fire and forget: the outcome is not needed.
template <class Work>
bool run(mngr_t* mngr, Work work)
{
    return detail::post(mngr, [mngr, work = std::move(work)]() mutable { (void)work(mngr); });
}

// Calls queued or running on the bundle's worker.
std::size_t pending(mngr_t* mngr);
// Blocks until the bundle's worker has run everything posted so far (tests).
void wait_idle(mngr_t* mngr);

// A call that failed, reported without a modal box: a short status-bar
// message naming the instrument tab, the action and the reason.
void report_failure(QWidget* page, const QString& action, const QString& reason);

}  // namespace ui_panel_call
