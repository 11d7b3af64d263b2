#pragma once
// Host events to every page of the program.
#include "core/bridge_message.hpp"
#include "core/main_thread.hpp"
#include "platform/platform.hpp"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tavrell {

class event_hub {
public:
  using listener = std::function<void(const std::string& event, const bridge::json& payload)>;

  explicit event_hub(platform::shell& shell) : m_shell(shell) {}

  // To every window's page and to host-side listeners; from any thread (delivered on the
  // main thread, in the order emitted).
  void emit_all(std::string event, bridge::json payload) {
    on_main_later(m_shell, [this, event = std::move(event), payload = std::move(payload)] {
      emit_here(event, payload);
    });
  }

  // On the main thread, or on the thread that will run the loop before it starts (the event
  // of a start-up URL then reaches no page, as none exists yet).
  void emit_here(const std::string& event, const bridge::json& payload) {
    const auto script = bridge::event_script(event, payload);
    for (const auto& w : m_shell.windows())
      w->eval_script(script);
    std::vector<listener> listeners;
    {
      std::lock_guard lock(m_mutex);
      listeners = m_listeners;
    }
    for (const auto& l : listeners)
      l(event, payload);
  }

  void listen(listener l) {
    std::lock_guard lock(m_mutex);
    m_listeners.push_back(std::move(l));
  }

private:
  platform::shell& m_shell;
  std::mutex m_mutex; // guards m_listeners
  std::vector<listener> m_listeners;
};

} // namespace tavrell
