/* Reads a page, UTF-8, from its standard input, parses it with the HTML library and writes the
 * depth of the library's tree on its standard output: "depth N\n", then exits 0. The programs run
 * it before they parse a page themselves, so a page that ends the library (an assertion, a crash),
 * takes it too long or too much memory ends only this process.
 *
 *   htmlprobe MEMORY-MB CPU-SECONDS
 *
 * Exit 3: the library needed more memory than MEMORY-MB. Anything else than exit 0 with the line is
 * a page not read. */
#include <gumbo.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

enum
{
    outOfMemory = 3,
    badUse = 2
};

static void* allocate(void* userdata, size_t size)
{
    (void)userdata;
    void* block = malloc(size);
    if (!block)
        _exit(outOfMemory); /* the library does not check */
    return block;
}

static void deallocate(void* userdata, void* block)
{
    (void)userdata;
    free(block);
}

static void* grow(void* old, size_t size)
{
    void* block = realloc(old, size);
    if (!block)
        _exit(outOfMemory);
    return block;
}

static void bound(int resource, rlim_t soft, rlim_t hard)
{
    const struct rlimit limit = {soft, hard};
    setrlimit(resource, &limit);
}

static const GumboVector* elementChildren(const GumboNode* node)
{
    if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE)
        return &node->v.element.children;
    return NULL;
}

/* Elements only, the root element counted 1; walked with a stack of our own, not by recursion. */
static size_t treeDepth(const GumboNode* root)
{
    struct Frame
    {
        const GumboNode* node;
        unsigned next;
    };
    size_t capacity = 256;
    size_t size = 0;
    size_t deepest = 0;
    struct Frame* stack = grow(NULL, capacity * sizeof *stack);
    stack[size++] = (struct Frame){root, 0};
    while (size > 0) {
        struct Frame* top = &stack[size - 1];
        if (size > deepest)
            deepest = size;
        const GumboVector* children = elementChildren(top->node);
        while (children && top->next < children->length &&
               !elementChildren((const GumboNode*)children->data[top->next]))
            ++top->next;
        if (!children || top->next >= children->length) {
            --size;
            continue;
        }
        const GumboNode* child = children->data[top->next++];
        if (size == capacity) {
            capacity *= 2;
            stack = grow(stack, capacity * sizeof *stack);
        }
        stack[size++] = (struct Frame){child, 0};
    }
    free(stack);
    return deepest;
}

int main(int argc, char** argv)
{
    if (argc != 3)
        return badUse;
    const long megabytes = strtol(argv[1], NULL, 10);
    const long seconds = strtol(argv[2], NULL, 10);
    if (megabytes <= 0 || seconds <= 0)
        return badUse;
    /* The processor bound is the time bound: the caller ends this process only when it stops using
     * processor time, and the bound ends it even when the caller is gone. */
    bound(RLIMIT_AS, (rlim_t)megabytes << 20, (rlim_t)megabytes << 20);
    bound(RLIMIT_CPU, (rlim_t)seconds, (rlim_t)seconds + 1);
    bound(RLIMIT_CORE, 0, 0);

    size_t capacity = 1 << 16;
    size_t size = 0;
    char* page = grow(NULL, capacity);
    for (;;) {
        if (size == capacity) {
            capacity *= 2;
            page = grow(page, capacity);
        }
        const ssize_t got = read(STDIN_FILENO, page + size, capacity - size);
        if (got == 0)
            break;
        if (got < 0)
            return badUse;
        size += (size_t)got;
    }

    /* The options the programs parse with. */
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    options.allocator = allocate;
    options.deallocator = deallocate;
    const GumboOutput* output = gumbo_parse_with_options(&options, page, size);
    if (!output)
        return badUse;
    /* The tree is left to the end of the process: the library's own clean-up recurses a call a level. */
    printf("depth %zu\n", treeDepth(output->root));
    return fflush(stdout) == 0 ? 0 : badUse;
}
