// kpAPI: renders single frames of local media files into caller-owned BGRA buffers.
// Threading: a kpThumbnailRenderer is used by one thread at a time; distinct renderers are
// independent. kpMessage may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#if defined(KPAPI_BUILDING_LIBRARY)
#define KPAPI_EXPORT __attribute__((visibility("default")))
#else
#define KPAPI_EXPORT
#endif

// ---------------------------------------------------------------------------------------------
// Result codes. Every operation that can fail returns one of these as an int; 0 is success.
// ---------------------------------------------------------------------------------------------
enum kpResult : int {
  kpSuccess = 0,
  // A parameter is out of range: a width or height that is not positive or too large for a frame,
  // a null pixel buffer, a non-zero reserved argument, an unknown flip mode or alpha type.
  kpErrorInvalidArgument = 1,
  // MediaFileSnapshot was called while no media file is open.
  kpErrorNotOpen = 2,
  // The file does not exist, cannot be read, or is no regular file (a folder, device, pipe or
  // socket).
  kpErrorFileNotFound = 3,
  // The url names a protocol other than local files ("http:", "concat:", "pipe:" and the like).
  kpErrorProtocolNotAllowed = 4,
  // The file exists but is not a media file that can be read.
  kpErrorUnsupportedFormat = 5,
  // MediaFileSnapshot: the open file has no video or image stream (or was opened as audio).
  kpErrorNoVideo = 6,
  // MediaFileSnapshot: no decoder is available for the video stream's codec, or it failed to start.
  kpErrorDecoderUnavailable = 7,
  // MediaFileSnapshot: reading or decoding the stream failed before any frame was produced.
  kpErrorDecodeFailed = 8,
  // MediaFileSnapshot: the decoded frame could not be converted to the requested size.
  kpErrorScaleFailed = 9,
  // Memory could not be allocated.
  kpErrorOutOfMemory = 10,
  // Any other failure inside the library.
  kpErrorInternal = 11,
};

// ---------------------------------------------------------------------------------------------
// Log messages
// ---------------------------------------------------------------------------------------------
enum kpMessageType : int {
  kpMessageTrace = 0,
  kpMessageDebug = 1,
  kpMessageInfo = 2,
  kpMessageError = 3,
};

// Writes one line "[kpAPI] <text>" to standard error when `type` is kpMessageError; messages of
// lower types are dropped. The printf-style form formats `format` with the arguments first.
KPAPI_EXPORT void kpMessage(kpMessageType type, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
KPAPI_EXPORT void kpMessage(kpMessageType type, const std::string& text);

// ---------------------------------------------------------------------------------------------
// Renderer creation options
// ---------------------------------------------------------------------------------------------
enum kpRenderBackend : std::int32_t {
  kpRenderBackendDefault = 0,
  kpRenderBackendGpu = 1,
  kpRenderBackendCpu = 2,
};

// Built by its default constructor, then adjusted member by member. The layout is fixed: callers
// may rely on the byte offsets checked below.
struct KPAPI_EXPORT kpRenderCreateOptions {
  kpRenderCreateOptions();

  // Folder of the renderer's resources, NUL-terminated. The renderer keeps its own copy, so the
  // text need only outlive the constructor call. Default: nullptr (no resource folder).
  const char* resourcePath;
  // Where frames are rendered. This build renders on the CPU whatever the value.
  // Default: kpRenderBackendDefault.
  std::int32_t backend;
  // Decode on hardware where available. This build decodes in software whatever the value.
  // Default: false.
  bool hardwareDecoding;
  std::uint8_t reserved0[11];
  // Render into caller-supplied memory rather than onto a display surface. This build renders
  // only offscreen whatever the value. Default: true.
  bool offscreen;
  std::uint8_t reserved1[23];
  // A graphics context to share resources with. Not used by this build. Default: nullptr.
  void* sharedContext;
};

static_assert(offsetof(kpRenderCreateOptions, resourcePath) == 0);
static_assert(offsetof(kpRenderCreateOptions, backend) == 8);
static_assert(offsetof(kpRenderCreateOptions, hardwareDecoding) == 12);
static_assert(offsetof(kpRenderCreateOptions, offscreen) == 24);
static_assert(offsetof(kpRenderCreateOptions, sharedContext) == 48);
static_assert(sizeof(kpRenderCreateOptions) == 56);

// ---------------------------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------------------------

// Properties of an open media file, filled by MediaFileOpen.
struct kpMediaData {
  std::uint32_t width = 0;          // frame width of the main video or image stream, in pixels
  std::uint32_t height = 0;         // frame height of the main video or image stream, in pixels
  float fps = 0;                    // average frame rate; 0 when unknown or there is no video
  float duration = 0;               // seconds; 0 when unknown
  std::uint32_t audioChannels = 0;  // channels of the main audio stream; 0 without audio
  std::string codec;                // codec name of the main stream (video, else audio)
  std::string artist;               // "artist" tag; empty when absent
  std::string title;                // "title" tag; empty when absent
  std::int32_t rotation = 0;        // clockwise display rotation in degrees, 0 to 359
  // 1 audio only, 2 still image, 3 video, 0 anything else (see kpContentType).
  std::int32_t contentType = 0;
  bool seekable = true;   // set false when the file's format cannot seek
  bool hasAlpha = false;  // the main video or image stream carries an alpha channel
};

enum kpContentType : std::int32_t {
  kpContentOther = 0,
  kpContentAudio = 1,
  kpContentImage = 2,
  kpContentVideo = 3,
};

// One variable of an effect. A value-initialised element is all zeros and empty strings.
struct kpEffectVariable {
  std::string name;
  std::string displayName;
  std::string description;
  std::int32_t type = 0;  // 0 integer, 1 float, 2 colour (red, green, blue, alpha), 3 direction
  float minValue[4] = {};
  float maxValue[4] = {};
  float defaultValue[4] = {};
  float value[4] = {};  // a scalar is in element 0
  std::string stringValue;
};

// One effect to apply to rendered frames. This build renders no effect: effects are accepted,
// reported through kpMessage and left out of the frame.
struct kpEffect {
  std::string name;
  std::string renderId;
  std::string uuid;
  std::string behaviorDescription;
  std::string category;
  std::vector<kpEffectVariable> variables;
};

// Insets, in pixels of the output frame.
struct kpINSETSf {
  float left = 0;
  float top = 0;
  float right = 0;
  float bottom = 0;
};

enum kpFlipMode : std::int32_t {
  kpFlipNone = 0,
  kpFlipVertical = 1,    // top and bottom exchanged
  kpFlipHorizontal = 2,  // left and right exchanged
  kpFlipBoth = 3,
};

// How the alpha bytes of a snapshot relate to its colour bytes. Pixels outside the picture
// (letterbox bars) are opaque black in every mode.
enum kpAlphaType : std::int32_t {
  kpAlphaStraight = 0,       // colour as decoded, alpha as decoded
  kpAlphaPremultiplied = 1,  // colour multiplied by alpha, alpha as decoded
  kpAlphaIgnore = 2,         // picture composited onto black, every alpha byte 255
};

// ---------------------------------------------------------------------------------------------
// Renderer
// ---------------------------------------------------------------------------------------------

// Bytes a caller reserves to construct a kpThumbnailRenderer in place.
inline constexpr std::size_t kpThumbnailRendererStorageSize = 880;

class kpThumbnailRendererImpl;

// Opens one media file at a time and renders frames of it.
//
// Construct it either with `new` or in kpThumbnailRendererStorageSize bytes obtained from
// `::operator new`; in both cases destroy it with `delete` through this class's virtual
// destructor, which also releases that storage.
class KPAPI_EXPORT kpThumbnailRenderer {
 public:
  explicit kpThumbnailRenderer(const kpRenderCreateOptions& options);
  virtual ~kpThumbnailRenderer();
  kpThumbnailRenderer(const kpThumbnailRenderer&) = delete;
  kpThumbnailRenderer& operator=(const kpThumbnailRenderer&) = delete;

  // Releases the storage with the unsized global form, so storage reserved by the caller with
  // `::operator new(kpThumbnailRendererStorageSize)` is given back correctly.
  static void operator delete(void* storage) noexcept;

  // Opens the local media file `url` (a path, or a "file:" url) and fills `data`; any file opened
  // before is closed first. Only regular files are read, also where a format names further files
  // to read (a playlist, for example); no other protocol is ever used. Each of `effects` is
  // reported through kpMessage as not supported and is not applied. With `isAudio` non-zero the
  // file is opened for its properties only and cannot be rendered. Returns kpSuccess,
  // kpErrorProtocolNotAllowed, kpErrorFileNotFound, kpErrorUnsupportedFormat, kpErrorOutOfMemory or
  // kpErrorInternal. On failure no file is open and `data` is unspecified.
  int MediaFileOpen(const std::string& url, kpMediaData& data, const std::vector<kpEffect>& effects,
                    int isAudio);

  // Renders the frame shown at `time` seconds (clamped to the start; past the end the last frame)
  // into `pixels`: on success exactly width * height * 4 bytes are written, every one of them,
  // rows top to bottom without padding, each pixel blue, green, red, alpha. The picture keeps its
  // display aspect ratio, is centred on opaque black, turned by the file's display rotation and
  // then flipped by `flip`. `insets` may be null and is not used by this build; `reserved` must be
  // 0. Returns kpSuccess or one of kpErrorInvalidArgument, kpErrorNotOpen, kpErrorNoVideo,
  // kpErrorDecoderUnavailable, kpErrorDecodeFailed, kpErrorScaleFailed, kpErrorOutOfMemory,
  // kpErrorInternal; on failure the buffer's content is unspecified.
  int MediaFileSnapshot(double time, std::uint8_t* pixels, int width, int height,
                        const kpINSETSf* insets, kpFlipMode flip, int reserved,
                        kpAlphaType alphaType);

  // Closes the file opened last, if any. `reserved` is ignored by this build; pass false.
  void MediaFileClose(bool reserved);

 private:
  kpThumbnailRendererImpl* impl_;
};

static_assert(sizeof(kpThumbnailRenderer) <= kpThumbnailRendererStorageSize);
static_assert(alignof(kpThumbnailRenderer) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
