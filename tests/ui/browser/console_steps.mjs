// Drives the web console in headless Chromium the way a user does, one step
// at a time, printing "STEP <name> ok" for each; the first failure prints
// "FAIL <name>: <why>" and ends the run with status 1.
//   node console_steps.mjs <url with #token=...> <screenshot dir> <chromium>
import { createRequire } from 'node:module';

// The npm packages live in .deps/node_modules (NODE_PATH), which ES modules
// do not search.
const require = createRequire(`${process.env.NODE_PATH}/`);
const puppeteer = require('puppeteer-core');

const [url, shots, chromium] = process.argv.slice(2);
const browser = await puppeteer.launch({
  executablePath: chromium,
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--no-first-run'],
});
let current = 'start';
async function step(name, body) {
  current = name;
  await body();
  console.log(`STEP ${name} ok`);
}
try {
  const origin = new URL(url).origin;
  const page = await browser.newPage();
  await page.setViewport({ width: 1200, height: 760 });
  page.on('dialog', (d) => d.accept());  // the console's confirmations: yes
  const cdp = await page.target().createCDPSession();
  await cdp.send('Page.setDownloadBehavior', { behavior: 'allow', downloadPath: shots });
  const text = (sel) => page.$eval(sel, (e) => e.textContent);
  const until = (fn, arg) => page.waitForFunction(fn, { timeout: 15000 }, arg);
  // A click on what the selector finds when the click happens.
  const press = async (sel) => {
    await page.waitForSelector(sel, { timeout: 15000 });
    await page.$eval(sel, (e) => e.click());
  };
  const tab = async (id) => {
    await page.click(`nav button[data-p="${id}"]`);
    await until((i) => document.getElementById(i).classList.contains('on'), id);
  };

  await step('open', async () => {
    await page.goto(url, { waitUntil: 'domcontentloaded' });
    await until(() => document.querySelectorAll('#lines div').length > 0);
    if (page.url().includes('token=')) throw new Error('the token stayed in the address bar');
  });
  await step('live log', async () => {
    const before = await page.$$eval('#lines div', (d) => d.length);
    // A line the host logs now (start-up may be over): it must come by the stream.
    await page.evaluate(() => fetch('/api/accounts/refresh', { method: 'POST', headers: { 'X-Tolvex-Token': tok } }));
    await until((n) => document.querySelectorAll('#lines div').length > n, before);
    await until(() => document.getElementById('live').textContent.includes('实时'));
    await page.screenshot({ path: `${shots}/1-日志.png` });
  });
  await step('chips and search', async () => {
    await page.click('[data-chip="4"]');  // 错误
    await page.type('#find', '插件');
    await until(() => document.getElementById('hint').textContent.includes('命中'));
    await page.click('[data-chip="0"]');
    await page.$eval('#find', (e) => { e.value = ''; e.dispatchEvent(new Event('input')); });
    await page.click('#lines div[data-seq]');
    await until(() => document.getElementById('detail').open);
    if (!(await text('#detailtext')).startsWith('时间：')) throw new Error('no detail text');
    // Headless Chromium has no system clipboard: what the button hands to
    // the clipboard API is caught on its way there.
    await page.evaluate(() => {
      window.copied = '';
      navigator.clipboard.writeText = async (t) => { window.copied = t; };
    });
    await page.click('#copy');
    await until(() => window.copied !== '');
    const copied = await page.evaluate(() => window.copied);
    if (!copied.startsWith('时间：')) throw new Error(`the clipboard holds ${JSON.stringify(copied.slice(0, 40))}`);
    await page.click('#detail form button');
  });
  await step('dashboard and minute separators', async () => {
    await until(() => document.querySelectorAll('#dash .card').length === 4);
    await until(() => document.querySelector('#lines .sep'));
  });
  await step('disable and enable a plugin', async () => {
    await tab('app');
    await press('[data-plug="hello"][data-act="disable"]');
    await until(() => document.querySelector('[data-plug="hello"][data-act="enable"]'));
    await press('[data-plug="hello"][data-act="enable"]');
    await until(() => document.querySelector('[data-plug="hello"][data-act="disable"]'));
  });
  await step('drag a plugin above another', async () => {
    const order = () => page.$$eval('.plug', (cards) => cards.map((c) => c.dataset.name).join(','));
    const before = await order();
    const [first, second] = before.split(',');
    await page.evaluate((src, dst) => {
      const from = document.querySelector(`.plug[data-name="${src}"]`);
      const to = document.querySelector(`.plug[data-name="${dst}"]`);
      const dt = new DataTransfer();
      from.dispatchEvent(new DragEvent('dragstart', { bubbles: true, dataTransfer: dt }));
      to.dispatchEvent(new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: dt }));
      to.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: dt }));
      from.dispatchEvent(new DragEvent('dragend', { bubbles: true, dataTransfer: dt }));
    }, second, first);
    await until((want) => [...document.querySelectorAll('.plug')].map((c) => c.dataset.name).join(',') === want,
      [second, first, ...before.split(',').slice(2)].join(','));
    await page.screenshot({ path: `${shots}/3-应用.png` });
  });
  await step('log an account out and in', async () => {
    await tab('acc');
    await until(() => document.querySelector('[data-acc="10001"][data-act="logout"]'));
    await press('[data-acc="10001"][data-act="logout"]');
    await until(() => document.querySelector('[data-acc="10001"][data-act="login"]'));
    await press('[data-acc="10001"][data-act="login"]');
    await until(() => document.querySelector('[data-acc="10001"][data-act="logout"]'));
    await page.screenshot({ path: `${shots}/2-账号.png` });
  });
  await step('rescan the account files and export one', async () => {
    await press('#rescan');
    await until(() => [...document.querySelectorAll('#lines div')].some((d) => d.textContent.includes('已刷新账号列表')));
    await press('[data-export="10001"]');
  });
  await step('add an account through the dialog', async () => {
    await press('#addacc');
    await press('#idok');  // no number yet: refused, the dialog stays
    await until(() => document.getElementById('iderr').textContent === 'QQ号不能为空');
    await page.type('#idqq', '20002');
    await press('#idok');
    await until(() => document.querySelector('tr[data-row="20002"]'));
  });
  await step('change a setting', async () => {
    await tab('set');
    await press('input[data-sw="启用消息缓存"]');
    await until(() => !document.querySelector('input[data-sw="启用消息缓存"]').checked);
    // A number of the card 日志文件与发送限速, typed and left (change).
    await page.click('input[data-num="每秒消息数"]', { clickCount: 3 });
    await page.type('input[data-num="每秒消息数"]', '20');
    await page.click('input[data-num="突发条数"]');
    await new Promise((r) => setTimeout(r, 800));  // the test then finds it in the settings file
    await page.screenshot({ path: `${shots}/4-设置.png` });
  });
  await step('check for updates, list the log files, read the metrics', async () => {
    await press('#updcheck');
    await until(() => document.getElementById('opresult').textContent.includes('版本检测'));
    await press('#logfiles');
    await until(() => document.querySelector('[data-logfile]'));
    await page.screenshot({ path: `${shots}/5-维护.png` });
    await press('#metrics');
    await until(() => document.getElementById('detail').open);
    if (!(await text('#detailtext')).includes('tolvex_build_info')) throw new Error('no metrics text');
    await page.click('#detail form button');
  });
  await step('clear the stored log', async () => {
    await tab('log');
    await press('#clearlog');
    await until(() => [...document.querySelectorAll('#lines div')].some((d) => d.textContent.includes('网页控制台清空了日志')));
  });
  await step('open the console without the token in the address', async () => {
    const fresh = await browser.newPage();  // a tab of its own: nothing kept
    await fresh.setViewport({ width: 1200, height: 760 });
    await fresh.goto(origin + '/', { waitUntil: 'domcontentloaded' });
    await fresh.waitForFunction(() => document.getElementById('tokdlg').open, { timeout: 15000 });
    await fresh.screenshot({ path: `${shots}/0-令牌.png` });
    await fresh.type('#tokin', 'not-the-token');
    await fresh.click('#tokok');
    await fresh.waitForFunction(() => document.getElementById('tokerr').textContent.includes('令牌不对'), { timeout: 15000 });
    await fresh.type('#tokin', new URL(url).hash.replace('#token=', ''));
    await fresh.click('#tokok');
    await fresh.waitForFunction(() => document.querySelectorAll('#lines div').length > 0, { timeout: 15000 });
    await fresh.close();
  });
  console.log('DONE');
} catch (e) {
  console.log(`FAIL ${current}: ${e.message.split('\n')[0]}`);
  process.exitCode = 1;
} finally {
  await browser.close();
}
