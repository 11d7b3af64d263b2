#pragma once
// Demo mode: a legion of about thirty members, some progress, and a few simulated members
// who come and go and tick tasks now and then, so a newcomer sees the notebook alive.
#include "store/store.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <random>
#include <vector>

namespace tavrell {

class legion;

std::vector<member_record> demo_roster();
// The roster file as written for demo mode (so it can be edited and reloaded).
std::string demo_roster_json();

class demo {
public:
  demo(boost::asio::io_context& ioc, legion& l, unsigned seed);
  // Progress for the current periods and some earlier ones, for a fresh demo legion.
  void seed_progress();
  void start();
  void stop();

private:
  void schedule_next();
  void step();
  void step_presence(bool come);
  void seed_past(const std::string& member, double diligence, std::vector<progress_entry>& out);

  legion& m_legion;
  boost::asio::steady_timer m_timer;
  std::mt19937 m_random;
  std::vector<std::string> m_simulated; // members currently shown online by the demo
  bool m_stopped = false;
};

} // namespace tavrell
