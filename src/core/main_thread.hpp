#pragma once
// Work crosses to the main thread only by posting to it.
#include "core/result.hpp"
#include "platform/platform.hpp"

#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace tavrell {

// Runs `f` (returning a result<…>) on the main thread and waits for its outcome. On the main
// thread it runs at once. Fails when the loop has ended before the task ran.
template <class F> auto on_main(platform::shell& shell, F&& f) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  if (shell.is_main_thread()) return f();
  auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
  auto outcome = task->get_future();
  // The queued task is the only owner: a loop that ends and drops it unrun breaks the promise,
  // which wakes us (a second owner here would leave us waiting for good).
  if (!shell.post([task = std::move(task)] { (*task)(); })) return fail("the event loop has ended");
  try {
    return outcome.get();
  } catch (const std::future_error&) {
    return fail("the event loop has ended");
  }
}

// Runs `f` on the main thread: now when already there, else queued (not waited for).
template <class F> void on_main_later(platform::shell& shell, F&& f) {
  if (shell.is_main_thread())
    f();
  else
    shell.post(std::forward<F>(f));
}

} // namespace tavrell
