// How long an advert may be: the longest the platforms take, and the longest texts that fit the
// screen and that time. The front ends check the texts before any work is done; the engine checks
// the voice it measured.
#pragma once

namespace ad_pipeline {

/// The longest advert in seconds: three minutes, the most YouTube Shorts and Instagram Reels take
/// as a short video (TikTok asks its in-feed adverts for a minute at most).
inline constexpr double MAX_ADVERT_SECONDS = 180.0;

/// The most characters of one caption's text (the hook, a benefit, the call to action, the link):
/// about seven lines at the caption's size, under a third of the frame's height, so that every
/// caption stays inside the frame at its place with the photo still in view.
inline constexpr int MAX_CAPTION_CHARS = 150;

/// The most characters of the whole spoken text (the hook, the benefits and the call to action):
/// what the voices speak in about three minutes, at some 15 characters a second with the pauses.
inline constexpr int MAX_ADVERT_CHARS = 2500;

/// The most photos of one advert: as many slides as a short advert shows for long enough to see
/// each (the window's form says so).
inline constexpr int MAX_PHOTOS = 5;

/// The most pixels of a photo or logo: a 50-megapixel camera's, more than any frame needs, and few
/// enough for FFmpeg to decode in some 200 MB.
inline constexpr long long MAX_PHOTO_PIXELS = 50'000'000;

/// The most bytes a picture's metadata (text, a colour profile) may inflate to: a camera's or an
/// editor's take a few hundred kilobytes at most, and FFmpeg reads it all into memory.
inline constexpr long long MAX_PHOTO_METADATA_BYTES = 4 * 1024 * 1024;

}  // namespace ad_pipeline
