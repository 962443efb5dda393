// The routes of the panel's "Run plan" (docs/serve.md), behind the same guards as the rest of
// the API (InstallPanelRoutes installs them).
#ifndef RHEO_SERVE_PLAN_ROUTES_H
#define RHEO_SERVE_PLAN_ROUTES_H

#include <httplib.h>

#include "PanelPlan.h"

void InstallPlanRoutes(httplib::Server& server, PanelPlan& plan);

#endif  // RHEO_SERVE_PLAN_ROUTES_H
