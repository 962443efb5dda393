// The page's own HTML, JavaScript and CSS, embedded at build time from tools/serve/page/
// (EmbedPage.cmake writes PageAssets.cpp), so the panel needs no download and works offline.
#ifndef RHEO_SERVE_PAGE_ASSETS_H
#define RHEO_SERVE_PAGE_ASSETS_H

#include <cstddef>

struct PageAsset {
  const char* path;          // "/", "/panel.js", ...
  const char* contentType;
  const unsigned char* data;
  size_t size;
};

extern const PageAsset kPageAssets[];
extern const size_t kPageAssetCount;

#endif  // RHEO_SERVE_PAGE_ASSETS_H
