#pragma once
// What the Servers window and the side-by-side window share: running a
// rollout's work beside the window, and the text of a rollout's plans.

#include "fleet/Rollout.h"

#include <QString>
#include <functional>
#include <vector>

class QWidget;

namespace kestrova {

// Runs `work` on a worker thread while the window stays responsive (its
// events are processed; the window itself is disabled until the work ends).
void RunAside(QWidget& window, const std::function<void()>& work);

// One line per server: its name, outcome and why; with `changes`, the
// changes its preview found, indented below it. `wouldChange` (when given)
// tells whether any server would change.
QString PlansText(const std::vector<fleet::ServerPlan>& plans, bool changes,
                  bool* wouldChange = nullptr);

} // namespace kestrova
