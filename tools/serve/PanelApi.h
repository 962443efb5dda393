// The panel's HTTP routes: the page's own files and the JSON API (docs/serve.md).
#ifndef RHEO_SERVE_PANEL_API_H
#define RHEO_SERVE_PANEL_API_H

#include <httplib.h>

#include <string>

#include "PanelControl.h"
#include "PanelPlan.h"
#include "PanelState.h"
#include "RecordFolder.h"

struct PanelAccess {
  std::string listenHost;  // as given to --listen
  int port = 0;            // the port bound
  std::string token;
  bool tls = false;        // https: the cookie is Secure, the Origin https://
};

// Every request must name this server in its Host header; every /api/ request must carry the
// token (a script's as ?token= or a Bearer header, the page's as the cookie its first visit got)
// and, from a browser, an Origin of this server. state, control, plan and folder outlive server.
void InstallPanelRoutes(httplib::Server& server, PanelState& state, PanelControl& control,
                        PanelPlan& plan, const RecordFolder& folder, const PanelAccess& access);

#endif  // RHEO_SERVE_PANEL_API_H
