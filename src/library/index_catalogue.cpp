// The index linked through the program's catalogue; kept apart so that the index can be
// built and tested without the catalogue's code.
#include "src/catalogue/catalogue.h"
#include "src/library/index_file.h"

namespace klc {
namespace {

class CatalogueFinder final : public EntryFinder {
public:
    explicit CatalogueFinder(Catalogue& catalogue) : catalogue_(catalogue) {}
    FileEntry* findByName(const char* name) override { return catalogue_.findByName(name); }

private:
    Catalogue& catalogue_;
};

} // namespace

bool Index::loadIndex(const char* name, Catalogue& catalogue) {
    CatalogueFinder finder(catalogue);
    return loadIndex(name, finder);
}

} // namespace klc
