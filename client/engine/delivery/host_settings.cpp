#include "engine/delivery/host_settings.h"

const char* const DefaultTrackerHost = KESTROVIA_TRACKER_HOST;
const char* const DefaultMediaHost = KESTROVIA_MEDIA_HOST;
