// PageRecipe: noting what a page's building looked at, the holes for values that change, and the
// test that it still holds.
#include "web/PageRecipe.h"

#include <cstring>
#include <memory>
#include <random>

#include "config/Config.h"

namespace emberd {

namespace {

/// Recipes kept per thread; when full, the thread starts afresh.
constexpr size_t kRecipesPerThread = 16;

thread_local PageRecipe* current = nullptr;

/// Every placeholder is this byte, a random tag of the process and the hole's own byte:
/// control bytes that no marker, tag or digit contains, and that a template would not hold
/// by chance.
constexpr int kTagLength = 14;

struct Placeholders {
  std::string text[PageRecipe::holeCount];

  Placeholders() {
    std::random_device random;
    std::string tag;
    for (int i = 0; i < kTagLength; ++i) tag += static_cast<char>(0x10 + random() % 16);
    for (int hole = 0; hole < PageRecipe::holeCount; ++hole) {
      text[hole] = PageRecipe::kPlaceholderStart + tag + static_cast<char>(0x10 + hole);
    }
  }
};

const Placeholders& placeholders() {
  static const Placeholders made;
  return made;
}

struct ThreadRecipes {
  std::vector<std::unique_ptr<PageRecipe>> recipes;
};
thread_local ThreadRecipes threadRecipes;

}  // namespace

PageRecipe::PageRecipe(std::string key) : key_(std::move(key)) {}

PageRecipe* PageRecipe::recording() { return current; }

PageRecipe::Recording::Recording(PageRecipe* recipe) { current = recipe; }

PageRecipe::Recording::~Recording() { current = nullptr; }

void PageRecipe::noteExists(const std::string& path, bool exists) {
  Lookup lookup;
  lookup.kind = Lookup::exists;
  lookup.path = path;
  lookup.found = exists;
  lookups_.push_back(std::move(lookup));
}

void PageRecipe::noteFile(const std::string& path, const FileCache::Contents& contents) {
  Lookup lookup;
  lookup.kind = Lookup::file;
  lookup.path = path;
  lookup.contents = contents;
  lookups_.push_back(std::move(lookup));
}

void PageRecipe::notePart(PageParts::Builder builder, const std::string& part) {
  Lookup lookup;
  lookup.kind = Lookup::part;
  lookup.builder = builder;
  lookup.text = part;
  lookups_.push_back(std::move(lookup));
}

void PageRecipe::noteConfigPage(const String& page) {
  Lookup lookup;
  lookup.kind = Lookup::configPage;
  lookup.text.assign(page.buffer().data(), static_cast<size_t>(page.length()));
  lookups_.push_back(std::move(lookup));
}

const std::string& PageRecipe::placeholder(Hole hole) { return placeholders().text[hole]; }

// A placeholder right after "utf-" could, as a value starting with "8", make the page one
// that the last step (utf-8 pages get their "ö" recoded) treats otherwise.
bool PageRecipe::finish(const StringBuffer& built) {
  if (spoiled_) return false;
  const std::string page(built.data(), static_cast<size_t>(built.length()));
  const std::string& tag = placeholders().text[0];
  const size_t tagLength = tag.size() - 1;
  pieces_.clear();
  size_t from = 0;
  for (;;) {
    size_t at = page.find(tag.data(), from, tagLength);
    if (at == std::string::npos) break;
    if (at + tag.size() > page.size()) return false;
    const int hole = page[at + tagLength] - 0x10;
    if (hole < 0 || hole >= holeCount) return false;
    if (at >= 4 && page.compare(at - 4, 4, "utf-") == 0) return false;
    pieces_.push_back(Piece{page.substr(from, at - from), hole});
    from = at + tag.size();
  }
  // Any other start byte of a placeholder means the page held one of its own.
  if (page.find(kPlaceholderStart, from) != std::string::npos) return false;
  for (const Piece& piece : pieces_) {
    if (piece.literal.find(kPlaceholderStart) != std::string::npos) return false;
  }
  pieces_.push_back(Piece{page.substr(from), -1});
  return true;
}

// Files and existence checks that the watch vouched for as of one generation hold while it
// lasts; only the generated parts are built again to compare.
bool PageRecipe::stillHolds(FileCache& fileCache, FileCache::Moment& moment) const {
  const bool filesHold = moment.generation != 0 && moment.generation == filesHeldAt_;
  const FileWatch::Generation checkedAt = moment.generation;
  for (const Lookup& lookup : lookups_) {
    switch (lookup.kind) {
      case Lookup::exists:
        if (!filesHold && fileCache.exists(lookup.path, moment) != lookup.found) return false;
        break;
      case Lookup::file:
        if (!filesHold && fileCache.read(lookup.path, moment) != lookup.contents) return false;
        break;
      case Lookup::part: {
        // Built again for every request into the thread's one text, which keeps its storage.
        thread_local std::string part;
        PageParts::build(lookup.builder, part);
        if (part != lookup.text) return false;
        break;
      }
      case Lookup::configPage: {
        String page = config.snapshot()->getConfigPage();
        if (static_cast<size_t>(page.length()) != lookup.text.size() ||
            std::memcmp(page.buffer().data(), lookup.text.data(), lookup.text.size()) != 0) {
          return false;
        }
        break;
      }
    }
  }
  if (!filesHold && moment.lasting) filesHeldAt_ = checkedAt;
  return true;
}

void PageRecipe::fill(const std::string (&values)[holeCount], StringBuffer& page) const {
  for (const Piece& piece : pieces_) {
    page.append(piece.literal.data(), static_cast<int>(piece.literal.size()));
    if (piece.hole >= 0) {
      const std::string& value = values[piece.hole];
      page.append(value.data(), static_cast<int>(value.size()));
    }
  }
}

PageRecipe* PageRecipe::find(const std::string& key) {
  for (const auto& recipe : threadRecipes.recipes) {
    if (recipe->key() == key) return recipe.get();
  }
  return nullptr;
}

void PageRecipe::keep(std::unique_ptr<PageRecipe> recipe) {
  auto& recipes = threadRecipes.recipes;
  for (auto& kept : recipes) {
    if (kept->key() == recipe->key()) {
      kept = std::move(recipe);
      return;
    }
  }
  if (recipes.size() >= kRecipesPerThread) recipes.clear();
  recipes.push_back(std::move(recipe));
}

}  // namespace emberd
