// The issues view's state over an in-memory bridge: late answers of an older load
// dropped, one kind's attention rows asked per status, "Ignore all" moving the kind
// out of the attention pills, "Retry now" hiding a file only while it was queued, and
// the heading's numbers agreeing with the pills whatever summary came in.
import { describe, expect, it } from 'vitest';
import { testBridge, type PluginIndexSummary, type PluginIssueCount } from '../lib/bridge';
import { issueCount, issueOf, summaryOf } from '../lib/plugins/fixtures';
import { PluginIssuesView } from './pluginIssues.svelte';

const SUMMARY = summaryOf();

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

function setup(answer: (cmd: string, args: Record<string, unknown>) => unknown, summary = () => SUMMARY) {
  const { bridge, sent } = testBridge(answer);
  const errors: string[] = [];
  const summaries: PluginIndexSummary[] = [];
  const view = new PluginIssuesView(bridge, {
    summary,
    onSummary: (s) => summaries.push(s),
    onError: (t) => errors.push(t),
    openFile: async () => {},
    revealFile: async () => {},
  });
  return { view, sent, errors, summaries };
}

describe('PluginIssuesView', () => {
  it('stores only the answer of the latest counts request', async () => {
    const first = deferred<PluginIssueCount[]>();
    const second = deferred<PluginIssueCount[]>();
    const pending = [first, second];
    const { view } = setup((cmd) => (cmd === 'get_plugin_issue_counts' ? pending.shift()!.promise : []));
    const a = view.showPlugin('pdf');
    const b = view.loadCounts('pdf');
    second.resolve([issueCount('failed', 'corrupt_pdf', 2)]);
    await b;
    first.resolve([issueCount('failed', 'plugin_timeout', 9)]);
    await a;
    expect(view.attentionCategories.map((c) => [c.code, c.count])).toEqual([['corrupt_pdf', 2]]);
  });

  it('asks for each attention status of a kind, so its ignored rows cannot crowd them out', async () => {
    const counts = [
      issueCount('failed', 'corrupt_pdf', 1),
      issueCount('missing', 'corrupt_pdf', 1),
      issueCount('ignored', 'corrupt_pdf', 40),
    ];
    const { view, sent } = setup((cmd, args) => {
      if (cmd === 'get_plugin_issue_counts') return counts;
      return args.status === 'failed' ? [issueOf('/b.pdf')] : [issueOf('/a.pdf', 'missing')];
    });
    await view.showPlugin('pdf');
    await view.toggleCategory('attention', 'corrupt_pdf');
    const asked = sent.filter((s) => s.cmd === 'get_plugin_issues').map((s) => s.args.status);
    expect(asked.sort()).toEqual(['failed', 'missing']);
    expect(view.shownAttention.map((i) => i.source_path)).toEqual(['/a.pdf', '/b.pdf']);
  });

  it('"Ignore all" moves the kind to the ignored pills and clears the attention selection', async () => {
    let ignored = false;
    const { view, summaries } = setup((cmd) => {
      if (cmd === 'ignore_plugin_issue_type') {
        ignored = true;
        return SUMMARY;
      }
      if (cmd === 'get_plugin_issue_counts') return [issueCount(ignored ? 'ignored' : 'failed', 'corrupt_pdf', 2)];
      return ignored ? [] : [issueOf('/a.pdf'), issueOf('/b.pdf')];
    });
    await view.showPlugin('pdf');
    await view.toggleCategory('attention', 'corrupt_pdf');
    expect(view.shownAttention).toHaveLength(2);
    await view.ignoreAll(view.attentionCategories[0]);
    expect(summaries).toHaveLength(1);
    expect(view.selectedAttention).toBeNull();
    expect(view.attention).toEqual([]);
    await view.toggleIgnoredPanel();
    expect(view.ignoredCategories.map((c) => [c.code, c.count])).toEqual([['corrupt_pdf', 2]]);
  });

  it('a failed category action reports its text and skips the reload', async () => {
    const { view, sent, errors } = setup((cmd) => {
      if (cmd === 'retry_plugin_issue_type') throw 'database is locked';
      return cmd === 'get_plugin_issue_counts' ? [issueCount('failed', 'corrupt_pdf', 1)] : [];
    });
    await view.showPlugin('pdf');
    const before = sent.length;
    await view.retryAll(view.attentionCategories[0]);
    expect(errors).toEqual(['database is locked']);
    expect(sent.slice(before).map((s) => s.cmd)).toEqual(['retry_plugin_issue_type']);
    expect(view.categoryBusy(view.attentionCategories[0], 'retry')).toBe(false);
  });

  it('"Retry now" hides a queued file, and shows a file again that nothing queued', async () => {
    const rows = [issueOf('/queued.pdf'), issueOf('/gone.pdf')];
    const { view } = setup((cmd, args) => {
      if (cmd === 'get_plugin_issue_counts') return [issueCount('failed', 'corrupt_pdf', rows.length)];
      if (cmd === 'queue_plugin_scan') {
        // The runtime queues a file that exists: its row leaves the issues.
        if (args.path === '/queued.pdf') rows.splice(0, 1);
        return SUMMARY;
      }
      return [...rows];
    });
    await view.showPlugin('pdf');
    await view.toggleCategory('attention', 'corrupt_pdf');
    const [gone, queued] = view.shownAttention;

    const pending = view.retryNow(gone);
    expect(view.shownAttention.map((i) => i.source_path)).toEqual(['/queued.pdf']);
    await pending;
    expect(view.shownAttention.map((i) => i.source_path)).toEqual(['/gone.pdf', '/queued.pdf']);

    await view.retryNow(queued);
    expect(view.shownAttention.map((i) => i.source_path)).toEqual(['/gone.pdf']);
    expect(view.retried.size).toBe(0);
  });

  it('the heading counts what the pills show; a summary that moved on loads both again', async () => {
    // Installing a new version queues the failed file again: the summary has it no longer failed.
    const pdf = (attention: number) => summaryOf({}, [{ plugin_id: 'pdf', attention_count: attention, ignored_count: 2 }]);
    let summary = pdf(1);
    let counts = [issueCount('failed', 'corrupt_pdf', 1), issueCount('ignored', 'plugin_timeout', 2)];
    const { view, sent } = setup(
      (cmd) => (cmd === 'get_plugin_issue_counts' ? counts : []),
      () => summary,
    );
    const pills = () => view.attentionCategories.map((c) => [c.code, c.count]);
    // Before the counts are in: the summary's numbers, and no pills.
    expect([view.totalsOf('pdf'), pills()]).toEqual([{ attention: 1, ignored: 2 }, []]);
    await view.showPlugin('pdf');
    await view.followSummary();

    summary = pdf(0);
    counts = [issueCount('ignored', 'plugin_timeout', 2)];
    // Until the counts are loaded again, the heading goes on counting what the pills show.
    expect([view.totals, pills()]).toEqual([{ attention: 1, ignored: 2 }, [['corrupt_pdf', 1]]]);
    let asked = sent.length;
    await view.followSummary();
    expect(sent.slice(asked).map((s) => s.cmd)).toEqual(['get_plugin_issue_counts']);
    expect([view.totals, view.totalsOf('pdf'), pills()]).toEqual([{ attention: 0, ignored: 2 }, { attention: 0, ignored: 2 }, []]);

    // Each summary is compared once, and a newer one that agrees asks nothing.
    asked = sent.length;
    await view.followSummary();
    summary = pdf(0);
    await view.followSummary();
    expect(sent.length).toBe(asked);
  });
});
