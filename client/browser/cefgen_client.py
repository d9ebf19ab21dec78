"""The browser client part of cefgen_wrap.py: from the handler structures
listed in CEFClient.handlers, the client's events, operations and delegate
interface (TBaseChromiumClient, TBaseChromiumClientDelegate) and the handler
classes TCef<Name>Imp that forward the engine's callbacks to the client.
Also a test probe: a delegate whose every operation records its name.

Each function member of a listed structure gives, under one operation name:
  F<Operation>         an event (std::function) of TBaseChromiumClient
  <Operation>          a virtual operation of TBaseChromiumClient: the event
                       when assigned, else the delegate when set, else the
                       neutral value (0, false, null)
  <Operation>          a virtual of TBaseChromiumClientDelegate answering the
                       neutral value
  TCef<Name>Imp::<Member in camel case>
                       the handler routine: checks the thread, then calls the
                       operation of its client (null: the neutral value)."""
import re

from cefgen_family import Gen, camel


class Listed:
    def __init__(self, struct, names, io):
        self.s = struct
        self.names = names  # member -> operation name
        self.io = io        # members called on the engine's IO thread

    def op(self, m):
        return self.names.get(m.name, camel(m.name))


def read_list(path, structs):
    by_name = {s.cname: s for s in structs}
    out = []
    for line in open(path, encoding='utf-8'):
        if not line.strip() or line.startswith('#'):
            continue
        f = line.split()
        s = by_name.get(f[0])
        if s is None or not s.mark_own:
            raise SystemExit('%s: %s is not a structure with a skeleton' % (path, f[0]))
        members = {m.name for m in s.members}
        names, io = {}, set()
        for word in f[1:]:
            key, _, value = word.partition('=')
            if key == 'io':
                io.update(value.split(','))
            else:
                names[key] = value
        unknown = (set(names) | io) - members
        if unknown:
            raise SystemExit('%s: %s has no member %s' % (path, f[0], sorted(unknown)))
        out.append(Listed(s, names, io))
    return out


def arg_names(decl):
    return [re.search(r'(\w+)$', d).group(1) for d in decl]


def unnamed(decl):
    """The declaration with its names in comments (a body that uses none)."""
    return [re.sub(r'(\w+)$', r'/*\1*/', d) for d in decl]


class ClientGen:
    def __init__(self, structs, listed):
        self.g = Gen(structs)
        self.listed = listed

    def each(self):
        for ls in self.listed:
            for m in ls.s.members:
                rt, _ = self.g.result(m.ret)
                decl, _, _, _ = self.g.params(m.params)
                yield ls, m, rt, decl

    # ---- the header
    def delegate(self):
        out = ['// The client\'s callbacks for one consumer, each answering the neutral',
               '// value: a consumer overrides only the operations it uses. Each receives',
               '// the client as Sender, then the callback\'s arguments in the engine\'s',
               '// order. The IO-thread operations (see CEFClient.h) run on the engine\'s',
               '// IO thread.',
               'class TBaseChromiumClientDelegate {', ' public:',
               '  virtual ~TBaseChromiumClientDelegate() = default;']
        last = None
        for ls, m, rt, decl in self.each():
            if ls is not last:
                out.append('  // %s' % ls.s.cname)
                last = ls
            params = ', '.join(['TBaseChromiumClient* /*Sender*/'] + unnamed(decl))
            body = '{}' if rt == 'void' else '{ return {}; }'
            out.append('  virtual %s %s(%s) %s' % (rt, ls.op(m), params, body))
        out.append('};\n')
        return out

    def base(self):
        out = ['// The engine\'s per-browser callbacks as assignable events and as a',
               '// delegate. Main thread (engine UI thread) but for the IO-thread',
               '// operations named in CEFClient.h.',
               'class TBaseChromiumClient {', ' public:',
               '  TBaseChromiumClient() = default;',
               '  virtual ~TBaseChromiumClient() = default;',
               '  TBaseChromiumClient(const TBaseChromiumClient&) = delete;',
               '  TBaseChromiumClient& operator=(const TBaseChromiumClient&) = delete;', '',
               '  // ---- events (F + operation name), in the order of the operations']
        last = None
        for ls, m, rt, decl in self.each():
            if ls is not last:
                out.append('  // %s' % ls.s.cname)
                last = ls
            params = ', '.join(['TBaseChromiumClient* Sender'] + decl)
            out.append('  std::function<%s(%s)> F%s;' % (rt, params, ls.op(m)))
        out += ['',
                '  // Asked for each operation whose event is not assigned (null: the',
                '  // neutral answers). Set on the main thread before the browser exists;',
                '  // it must outlive the client\'s handler objects\' link (the client',
                '  // disconnects them when it closes).',
                '  TBaseChromiumClientDelegate* Delegate = nullptr;', '',
                '  // ---- operations: the event when assigned, else the delegate when set,',
                '  // else the neutral value (the engine applies its own default)']
        for ls, m, rt, decl in self.each():
            out.append('  virtual %s %s(%s);' % (rt, ls.op(m), ', '.join(decl)))
        out += ['',
                '  // Null until the browser exists; dropped when it is closed.',
                '  TCefPtr<ICefBrowser> Browser;', '',
                '  // Names the class in log lines.',
                '  virtual std::wstring ClassName() const { return L"TBaseChromiumClient"; }',
                '};\n']
        return out

    def handlers(self):
        out = []
        for ls in self.listed:
            cls = 'TCef%sImp' % ls.s.camel
            out.append('// The engine\'s %s for a client: each callback goes to the' % ls.s.cname)
            out.append('// client\'s operation of the same name (nothing once disconnected).')
            out.append('class %s : public TCef%sOwn, public TCefClientLink {' % (cls, ls.s.camel))
            out.append(' public:')
            out.append('  explicit %s(TBaseChromiumClient* client) : TCefClientLink(client) {}'
                       % cls)
            for m in ls.s.members:
                rt, _ = self.g.result(m.ret)
                decl, _, _, _ = self.g.params(m.params)
                out.append('  %s %s(%s) override;' % (rt, camel(m.name), ', '.join(decl)))
            out.append('};\n')
        return out

    def probe(self):
        out = ['class TClientDelegateProbe : public TBaseChromiumClientDelegate {', ' public:',
               '  explicit TClientDelegateProbe(std::vector<std::string>& calls) : FCalls(calls) {}']
        for ls, m, rt, decl in self.each():
            params = ', '.join(['TBaseChromiumClient*'] + unnamed(decl))
            out.append('  %s %s(%s) override {' % (rt, ls.op(m), params))
            out.append('    FCalls.push_back("%s");' % ls.op(m))
            out.append('    return%s;' % ('' if rt == 'void' else ' {}'))
            out.append('  }')
        out += [' private:', '  std::vector<std::string>& FCalls;', '};']
        return out

    # ---- the source
    def operations(self):
        out = []
        for ls, m, rt, decl in self.each():
            op = ls.op(m)
            args = ', '.join(['this'] + arg_names(decl))
            out.append('%s TBaseChromiumClient::%s(%s) {' % (rt, op, ', '.join(decl)))
            if rt == 'void':
                out.append('  if (F%s)' % op)
                out.append('    F%s(%s);' % (op, args))
                out.append('  else if (Delegate)')
                out.append('    Delegate->%s(%s);' % (op, args))
            else:
                out.append('  if (F%s) return F%s(%s);' % (op, op, args))
                out.append('  if (Delegate) return Delegate->%s(%s);' % (op, args))
                out.append('  return {};')
            out.append('}\n')
        return out

    def forwarders(self):
        out = []
        for ls in self.listed:
            cls = 'TCef%sImp' % ls.s.camel
            for m in ls.s.members:
                rt, _ = self.g.result(m.ret)
                decl, _, _, _ = self.g.params(m.params)
                call = 'c->%s(%s)' % (ls.op(m), ', '.join(arg_names(decl)))
                name = camel(m.name)
                out.append('%s %s::%s(%s) {' % (rt, cls, name, ', '.join(decl)))
                if m.name in ls.io:
                    out.append('  CefCheckThread(TID_IO, L"%s.%s");' % (cls, name))
                    out.append('  return CallLocked<%s>([&](TBaseChromiumClient* c) { return %s; });'
                               % (rt, call))
                else:
                    out.append('  CefCheckThread(TID_UI, L"%s.%s");' % (cls, name))
                    out.append('  TBaseChromiumClient* const c = Client();')
                    if rt == 'void':
                        out.append('  if (c) %s;' % call)
                    else:
                        out.append('  if (!c) return {};')
                        out.append('  return %s;' % call)
                out.append('}\n')
        return out


def generate(structs, listed_path, header):
    listed = read_list(listed_path, structs)
    cg = ClientGen(structs, listed)
    h = [header,
         '// Included by CEFClient.h: the client\'s delegate interface, its base class',
         '// with one event and one operation per callback of the structures listed in',
         '// CEFClient.handlers, and the handler classes the client hands to the engine.',
         '#pragma once\n',
         '#include <functional>', '#include <string>', '#include <vector>\n',
         '#include "client/browser/CEFClientLink.h"',
         '#include "client/browser/CEFWrap.h"',
         '#include "client/browser/CEFWrapClient.h"\n',
         'class TBaseChromiumClient;\n']
    h += cg.delegate() + cg.base() + cg.handlers()
    cpp = [header, '#include "client/browser/CEFClientBase.h"\n',
           '// ---------------------------------------------------------------- operations\n']
    cpp += cg.operations()
    cpp.append('// ---------------------------------------------------------------- handlers\n')
    cpp += cg.forwarders()
    probe = [header, '// Test probe of the client\'s delegate: every operation records its name.',
             '#pragma once\n', '#include <string>', '#include <vector>\n',
             '#include "client/browser/CEFClientBase.h"\n', 'namespace cefprobe {\n']
    probe += cg.probe()
    probe.append('\n}  // namespace cefprobe')
    return ('\n'.join(h) + '\n', '\n'.join(cpp).rstrip('\n') + '\n', '\n'.join(probe) + '\n')
