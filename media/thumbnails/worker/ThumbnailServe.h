#pragma once
#include "media/thumbnails/worker/ThumbnailWorkerLimits.h"

class IThumbnailMaker;

// The worker's loop: answers each request on socket with its thumbnail, one at a time, until
// the service closes the socket or sends nothing for limits.idle (true), or sends what is no
// request, cannot be answered or makes the maker throw (false: the worker must end). A request
// that spends its CPU time (limits.pictureCpu or limits.videoCpu) ends the process (SIGXCPU); one
// still running at twice limits.request ends it too (SIGALRM), in case the service is gone.
bool ServeThumbnails(int socket, IThumbnailMaker& maker, const ThumbnailWorkerLimits& limits);
