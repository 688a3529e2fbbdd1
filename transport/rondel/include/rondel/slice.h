// The slice record as the route sees it. The record belongs to the reliable transport library;
// its header is used here as a plain declaration (the route links no part of that library, and
// allocates and frees slices with new and delete as that library does).
#pragma once

#include "ferrit/AVDSlice.h"
