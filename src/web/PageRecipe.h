// PageRecipe: how a page came out of its template the last time, so that it is filled in again
// without being built.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/FileCache.h"
#include "foundation/StringBuffer.h"
#include "web/PageParts.h"

namespace emberd {

/// How one page came out of its template the last time, so that the next request for it can
/// skip the building (the marker searches, the fragments, the translation) when nothing it was
/// built from has changed. While a page is built under a recipe (Recording), the building
/// notes every file it read, every existence check and every generated part with what they
/// gave, and puts a placeholder for each value that changes from request to request (the
/// status page's number, the date and the time). The placeholders are bytes no marker or
/// tag contains, so every step of the building treats them as it treats those values
/// (digits), and each finds the same places; the building gives up the recipe (spoil) where
/// that might not hold: a placeholder inside a translated key, one right after "utf-", or
/// a value the recipe cannot replay (the StringBuffer counts, the client application's
/// language). A recipe holds as long as every file, check and part gives what it gave;
/// all else the building depends on (request, configuration) is in its key.
class PageRecipe {
 public:
  /// The values that change from request to request.
  enum Hole { statusNumber, year, month, day, time, holeCount };
  /// The first byte of every placeholder.
  static constexpr char kPlaceholderStart = '\x01';

  explicit PageRecipe(std::string key);

  const std::string& key() const { return key_; }

  /// The recipe the calling thread's building notes its lookups in, or null.
  static PageRecipe* recording();
  /// Makes `recipe` the calling thread's recording one for its lifetime.
  class Recording {
   public:
    explicit Recording(PageRecipe* recipe);
    ~Recording();
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;
  };

  // The notes taken while recording.
  void noteExists(const std::string& path, bool exists);
  void noteFile(const std::string& path, const FileCache::Contents& contents);
  void notePart(PageParts::Builder builder, const std::string& part);
  void noteConfigPage(const String& page);
  /// The building must not be replayed (see the class comment).
  void spoil() { spoiled_ = true; }
  /// The status page number the recorded building took (0: none).
  int takenStatusNumber = 0;
  /// The placeholder that the building inserts for `hole` while recording.
  static const std::string& placeholder(Hole hole);

  /// Turns the page built while recording into the recipe's pieces; false when the recipe
  /// is spoiled or the page does not allow one.
  bool finish(const StringBuffer& built);
  /// Whether every lookup noted still gives what it gave as of `moment` (`fileCache` reads
  /// the files and makes the existence checks).
  bool stillHolds(FileCache& fileCache, FileCache::Moment& moment) const;
  /// The page with `values` in the placeholders' places.
  void fill(const std::string (&values)[holeCount], StringBuffer& page) const;

  /// Looks up the calling thread's recipe for `key`; null when it has none.
  static PageRecipe* find(const std::string& key);
  /// Keeps `recipe` for the calling thread (a few per thread).
  static void keep(std::unique_ptr<PageRecipe> recipe);

 private:
  struct Lookup {
    enum Kind { exists, file, part, configPage } kind = exists;
    std::string path;
    bool found = false;
    FileCache::Contents contents;
    PageParts::Builder builder = nullptr;
    std::string text;
  };
  struct Piece {
    std::string literal;
    int hole = -1;  // after the literal, or none
  };

  std::string key_;
  std::vector<Lookup> lookups_;
  std::vector<Piece> pieces_;
  bool spoiled_ = false;
  /// The watch generation in which every file and existence check was last found to hold
  /// (0: none). Recipes belong to one thread, which alone writes it.
  mutable FileWatch::Generation filesHeldAt_ = 0;
};

}  // namespace emberd
