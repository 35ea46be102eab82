#ifndef KESTROVIA_ENGINE_DELIVERY_HOST_SETTINGS_H
#define KESTROVIA_ENGINE_DELIVERY_HOST_SETTINGS_H

// Built-in host names, set when the program is built (the build's
// KESTROVIA_TRACKER_HOST and KESTROVIA_MEDIA_HOST).
extern const char* const DefaultTrackerHost;
extern const char* const DefaultMediaHost;

#endif
